// The client library between two processes on loopback: services, remapping,
// parameter files, a full-size camera image, and the promise that nothing
// leaves the loopback interface.
#include <fstream>
#include <map>
#include <sstream>

#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "peer_process.hpp"
#include "test_pattern.hpp"
#include "test_support.hpp"
#include "rclcpp/wait_for_message.hpp"

using namespace std::chrono_literals;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using rclcpp_test::unique;

namespace {

class TwoProcessTest : public rclcpp_test::RclcppTest {
 protected:
  void TearDown() override {
    stop_peer();
    rclcpp_test::RclcppTest::TearDown();
  }

  void start_peer(const std::vector<std::string>& args) {
    ASSERT_TRUE(peer_process_.start(RCLCPP_TEST_PEER, args));
    peer_ = peer_process_.pid();
  }

  // SIGTERM must end the peer's spin and let it return 0.
  void stop_peer() {
    EXPECT_TRUE(peer_process_.stop()) << "peer did not stop cleanly on SIGTERM";
    peer_ = 0;
  }

  std::string call(rclcpp::Node::SharedPtr node, const std::string& service,
                   const std::string& request) {
    auto client = node->create_client<Common>(service);
    if (!client->wait_for_service(fixture_wait::Scaled(30s))) return "<no service>";
    auto req = std::make_shared<Common::Request>();
    req->request = request;
    auto f = client->async_send_request(req);
    if (rclcpp::spin_until_future_complete(node, f, fixture_wait::Scaled(30s)) !=
        rclcpp::FutureReturnCode::SUCCESS) {
      return "<no answer>";
    }
    return f.get()->response;
  }

  rclcpp_test::PeerProcess peer_process_;
  pid_t peer_ = 0;
};

TEST_F(TwoProcessTest, RemappedServiceOfAnotherProcessAnswers) {
  const std::string ns = "/" + unique("lab");
  start_peer({"serve", "echo", "--ros-args", "-r", "echo:=" + ns + "/remapped_echo"});
  auto node = std::make_shared<rclcpp::Node>("caller");
  const std::string answer = call(node, ns + "/remapped_echo", "hello");
  EXPECT_EQ(answer, "pid " + std::to_string(peer_) + ": hello");
  // The original name is not served.
  auto plain = node->create_client<Common>("echo");
  EXPECT_FALSE(plain->wait_for_service(300ms));
}

TEST_F(TwoProcessTest, ParameterFileAndCommandLineApplyWithRosPrecedence) {
  const std::string file = ::testing::TempDir() + unique("peer_params") + ".yaml";
  {
    std::ofstream f(file);
    f << "/**:\n  ros__parameters:\n    wild_only: from_wild\n    both: from_wild\n"
         "peer:\n  ros__parameters:\n    both: from_node\n    cli_vs_node: from_file\n";
  }
  const std::string service = unique("params");
  start_peer({"serve", service, "--ros-args", "--params-file", file, "-p", "cli_only:=from_cli",
              "-p", "cli_vs_node:=from_cli"});
  auto node = std::make_shared<rclcpp::Node>("asker");
  const std::map<std::string, std::string> expected = {
      {"wild_only", "from_wild"},   {"both", "from_node"},    {"cli_only", "from_cli"},
      {"cli_vs_node", "from_file"}, {"untouched", "default"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(call(node, service, "param:" + name), value) << name;
  }
  std::remove(file.c_str());
}

TEST_F(TwoProcessTest, FullSizeImageArrivesIntactAndWaitTakesTheNextOne) {
  const std::string topic = unique("image_raw");
  start_peer({"publish_image", topic});
  auto node = std::make_shared<rclcpp::Node>("viewer");
  sensor_msgs::msg::Image first;
  ASSERT_TRUE(rclcpp::wait_for_message(first, node, topic, fixture_wait::Scaled(30s)));
  EXPECT_EQ(first.width, 1280u);
  EXPECT_EQ(first.height, 720u);
  EXPECT_EQ(first.encoding, "bgr8");
  EXPECT_EQ(first.step, 3840u);
  EXPECT_EQ(first.header.frame_id, "camera_color_optical_frame");
  ASSERT_EQ(first.data.size(), 1280u * 720u * 3u);
  EXPECT_EQ(rclcpp_test::first_pattern_mismatch(first), -1);

  std::this_thread::sleep_for(200ms);
  sensor_msgs::msg::Image next;
  ASSERT_TRUE(rclcpp::wait_for_message(next, node, topic, fixture_wait::Scaled(30s)));
  // A fresh wait does not hand back an older image.
  EXPECT_GT(next.header.stamp.sec, first.header.stamp.sec + 1);
  EXPECT_EQ(rclcpp_test::first_pattern_mismatch(next), -1);
}

// Bytes and packets sent per network interface, from /proc/net/dev.
std::map<std::string, std::pair<uint64_t, uint64_t>> tx_counters() {
  std::map<std::string, std::pair<uint64_t, uint64_t>> out;
  std::ifstream f("/proc/net/dev");
  std::string line;
  while (std::getline(f, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    std::istringstream values(line.substr(colon + 1));
    uint64_t v[10] = {};
    for (auto& x : v) values >> x;
    out[name] = {v[8], v[9]};  // transmit bytes, packets
  }
  return out;
}

TEST_F(TwoProcessTest, NothingLeavesTheLoopbackInterface) {
  const auto before = tx_counters();
  if (before.size() <= 1) GTEST_SKIP() << "no interface besides loopback";
  // Counting starts before either participant exists, so their discovery
  // announcements count too.
  const std::string topic = unique("leak_image");
  const std::string service = unique("leak_echo");
  rclcpp_test::PeerProcess image_peer;
  ASSERT_TRUE(image_peer.start(RCLCPP_TEST_PEER, {"publish_image", topic}));
  start_peer({"serve", service});
  auto node = std::make_shared<rclcpp::Node>("leak_check");
  // A busy exchange: images and service calls until enough went through.
  int images = 0;
  int calls = 0;
  const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(60s);
  while ((images < 10 || calls < 10) && std::chrono::steady_clock::now() < end) {
    sensor_msgs::msg::Image img;
    images += rclcpp::wait_for_message(img, node, topic, fixture_wait::Scaled(30s));
    calls += call(node, service, "ping").rfind("pid", 0) == 0;
  }
  EXPECT_GE(images, 10);
  EXPECT_GE(calls, 10);
  const auto after = tx_counters();
  image_peer.stop();

  ASSERT_TRUE(after.count("lo"));
  EXPECT_GT(after.at("lo").first - before.at("lo").first, 10u * 1280u * 720u * 3u);
  for (const auto& [name, tx] : after) {
    if (name == "lo" || !before.count(name)) continue;
    // Room for a stray packet of another program; a leak of this exchange
    // would be thousands of packets.
    EXPECT_LE(tx.second - before.at(name).second, 5u) << name;
    EXPECT_LE(tx.first - before.at(name).first, 4096u) << name;
  }
}

}  // namespace
