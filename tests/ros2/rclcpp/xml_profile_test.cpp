// The Fast DDS default XML profile (FASTRTPS_DEFAULT_PROFILES_FILE) is the
// participant's start, as in rmw_fastrtps: a profile that moves the default
// unicast port shows in the locator the participant announces. The profile
// keeps to loopback. A program of its own: Fast DDS reads the file once.
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "plain_participant.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;

namespace {

class LocatorRecorder : public eprosima::fastdds::dds::DomainParticipantListener {
 public:
  void on_participant_discovery(
      eprosima::fastdds::dds::DomainParticipant*,
      eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& locator : info.info.default_locators.unicast) {
      ports.push_back(locator.port);
      addresses.push_back(eprosima::fastrtps::rtps::IPLocator::toIPv4string(locator));
    }
  }
  std::mutex mutex;
  std::vector<uint32_t> ports;
  std::vector<std::string> addresses;
};

TEST(XmlProfile, DefaultProfileMovesTheAnnouncedUnicastPort) {
  // Below the ports DDS domains use (7400 and up).
  const uint32_t port = 5000 + static_cast<uint32_t>(getpid() % 2000);
  const std::string file = ::testing::TempDir() + rclcpp_test::unique("profile") + ".xml";
  {
    std::ofstream xml(file);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<profiles xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\">\n"
           "  <participant profile_name=\"moved_port\" is_default_profile=\"true\">\n"
           "    <rtps><defaultUnicastLocatorList><locator><udpv4>\n"
           "      <address>127.0.0.1</address><port>"
        << port
        << "</port>\n"
           "    </udpv4></locator></defaultUnicastLocatorList></rtps>\n"
           "  </participant>\n"
           "</profiles>\n";
  }
  setenv("FASTRTPS_DEFAULT_PROFILES_FILE", file.c_str(), 1);
  const int domain = rclcpp_test::private_domain();
  setenv("ROS_DOMAIN_ID", std::to_string(domain).c_str(), 1);
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  auto node = std::make_shared<rclcpp::Node>("profiled");

  LocatorRecorder recorder;
  auto* plain = rclcpp_test::PlainParticipant(domain, &recorder);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(rclcpp_test::eventually([&] {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    return std::find(recorder.ports.begin(), recorder.ports.end(), port) != recorder.ports.end();
  }));
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (const auto& address : recorder.addresses) EXPECT_EQ(address, "127.0.0.1");
  }
  plain->delete_contained_entities();
  eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->delete_participant(plain);
  node.reset();
  rclcpp::shutdown();
  std::remove(file.c_str());
}

}  // namespace
