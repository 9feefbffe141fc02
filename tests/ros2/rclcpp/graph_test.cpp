// Graph visibility: a plain Fast DDS participant, set up as rmw_fastrtps
// sets one up and kept on loopback, finds the node of another process by
// its name in "ros_discovery_info" and matches the node's endpoint GUIDs to
// the topics it discovers, as `ros2 node info` does.
#include <fstream>
#include <map>
#include <set>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "peer_process.hpp"
#include "plain_participant.hpp"
#include "rclcpp/detail/graph_announcer.hpp"
#include "rclcpp/detail/message_type.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
namespace fdds = eprosima::fastdds::dds;
using eprosima::fastrtps::rtps::GUID_t;
using rmw_dds_common::msg::ParticipantEntitiesInfo;

namespace {

// What discovery told the plain participant: endpoint topics and the user
// data of each participant, by GUID.
class GraphRecorder : public fdds::DomainParticipantListener {
 public:
  void on_participant_discovery(
      fdds::DomainParticipant*,
      eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override {
    const auto& data = info.info.m_userData;
    std::lock_guard<std::mutex> lock(mutex);
    user_data[info.info.m_guid.guidPrefix] = std::string(data.begin(), data.end());
  }
  void on_publisher_discovery(fdds::DomainParticipant*,
                              eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    topics[info.info.guid()] = info.info.topicName().to_string();
  }
  void on_subscriber_discovery(fdds::DomainParticipant*,
                               eprosima::fastrtps::rtps::ReaderDiscoveryInfo&& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    topics[info.info.guid()] = info.info.topicName().to_string();
  }

  std::mutex mutex;
  std::map<eprosima::fastrtps::rtps::GuidPrefix_t, std::string> user_data;
  std::map<GUID_t, std::string> topics;
};

GUID_t GuidOf(const rmw_dds_common::msg::Gid& gid) {
  GUID_t guid;
  std::memcpy(guid.guidPrefix.value, gid.data.data(), 12);
  std::memcpy(guid.entityId.value, gid.data.data() + 12, 4);
  return guid;
}

class PlainGraphReader {
 public:
  explicit PlainGraphReader(int domain)
      : participant_(rclcpp_test::PlainParticipant(domain, &recorder)) {
    fdds::TypeSupport type(new rclcpp::detail::MessageDataType<ParticipantEntitiesInfo>());
    type.register_type(participant_);
    auto* topic = participant_->create_topic("ros_discovery_info", type.get_type_name(),
                                             fdds::TOPIC_QOS_DEFAULT);
    fdds::DataReaderQos rqos = fdds::DATAREADER_QOS_DEFAULT;
    rqos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    rqos.durability().kind = fdds::TRANSIENT_LOCAL_DURABILITY_QOS;
    rqos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    rqos.history().depth = 1;
    subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    reader_ = subscriber_->create_datareader(topic, rqos);
  }
  ~PlainGraphReader() {
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  // The newest announcement of every participant heard so far.
  const std::map<GUID_t, ParticipantEntitiesInfo>& poll() {
    ParticipantEntitiesInfo info;
    fdds::SampleInfo sample;
    while (reader_->take_next_sample(&info, &sample) == ReturnCode_t::RETCODE_OK) {
      if (sample.valid_data) latest_[GuidOf(info.gid)] = info;
    }
    return latest_;
  }

  GraphRecorder recorder;

 private:
  fdds::DomainParticipant* participant_;
  fdds::Subscriber* subscriber_ = nullptr;
  fdds::DataReader* reader_ = nullptr;
  std::map<GUID_t, ParticipantEntitiesInfo> latest_;
};

// The topics of the named node's endpoints, as discovery names them; empty
// until the node and all its endpoints are known.
std::set<std::string> NodeTopics(PlainGraphReader& graph, const std::string& name,
                                 std::string* user_data) {
  for (const auto& [participant, info] : graph.poll()) {
    for (const auto& node : info.node_entities_info_seq) {
      if (node.node_name != name || node.node_namespace != "/") continue;
      std::set<std::string> topics;
      std::lock_guard<std::mutex> lock(graph.recorder.mutex);
      for (const auto* gids : {&node.reader_gid_seq, &node.writer_gid_seq}) {
        for (const auto& gid : *gids) {
          auto it = graph.recorder.topics.find(GuidOf(gid));
          if (it == graph.recorder.topics.end()) return {};
          topics.insert(it->second);
        }
      }
      *user_data = graph.recorder.user_data[participant.guidPrefix];
      return topics;
    }
  }
  return {};
}

TEST(Graph, PlainFastDdsParticipantListsTheNodeAndItsEndpoints) {
  const int domain = fixture_ros_domain::AcquireDomain();
  setenv("ROS_DOMAIN_ID", std::to_string(domain).c_str(), 1);
  PlainGraphReader graph(domain);
  const std::string name = rclcpp_test::unique("lid");
  rclcpp_test::PeerProcess peer;
  ASSERT_TRUE(peer.start(RCLCPP_TEST_PEER,
                         {"graph", name, "--ros-args", "-r", "__node:=arm_perception_node"}));

  const std::set<std::string> expected = {"rt/" + name, "rt/" + name + "_in",
                                          "rq/" + name + "_srvRequest", "rr/" + name + "_srvReply"};
  std::string user_data;
  std::set<std::string> topics;
  EXPECT_TRUE(rclcpp_test::eventually(
      [&] {
        topics = NodeTopics(graph, "arm_perception_node", &user_data);
        // The node's own parameter and clock endpoints may come on top.
        return std::includes(topics.begin(), topics.end(), expected.begin(), expected.end());
      },
      30s))
      << topics.size() << " topics";
  EXPECT_EQ(user_data, "enclave=/;");

  EXPECT_TRUE(peer.stop());
}

// Loopback only by default, and said once; an explicit setting is quiet.
TEST(Graph, LocalhostOnlyDefaultIsSaidOnceAtStart) {
  fixture_ros_domain::UseOwnDomain();
  for (const char* setting : {"", "1"}) {
    SCOPED_TRACE(std::string("ROS_LOCALHOST_ONLY=") + setting);
    if (*setting) {
      setenv("ROS_LOCALHOST_ONLY", setting, 1);
    } else {
      unsetenv("ROS_LOCALHOST_ONLY");
    }
    const std::string log = ::testing::TempDir() + rclcpp_test::unique("peer_stderr");
    rclcpp_test::PeerProcess peer;
    ASSERT_TRUE(peer.start(RCLCPP_TEST_PEER, {"graph", rclcpp_test::unique("quiet")}, log));
    auto text_of_log = [&] {
      std::ifstream in(log);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_TRUE(rclcpp_test::eventually(
        [&] { return text_of_log().find("peer ready") != std::string::npos; }, 30s));
    EXPECT_TRUE(peer.stop());
    const std::string text = text_of_log();
    size_t count = 0;
    for (size_t at = text.find("ROS_LOCALHOST_ONLY=0"); at != std::string::npos;
         at = text.find("ROS_LOCALHOST_ONLY=0", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, *setting ? 0u : 1u) << text;
    std::remove(log.c_str());
  }
}

class GraphCountsTest : public rclcpp_test::RclcppTest {};

TEST_F(GraphCountsTest, CountsPublishersAndSubscribersOfATopic) {
  auto a = std::make_shared<rclcpp::Node>("count_a");
  auto b = std::make_shared<rclcpp::Node>("count_b", "/lab");
  const std::string topic = "/" + rclcpp_test::unique("counted");
  auto pub = a->create_publisher<std_msgs::msg::String>(topic, 10);
  auto sub = b->create_subscription<std_msgs::msg::String>(
      topic, 10, [](std_msgs::msg::String::ConstSharedPtr) {});
  auto pub2 = b->create_publisher<std_msgs::msg::String>(topic, 10);
  EXPECT_TRUE(rclcpp_test::eventually(
      [&] { return a->count_publishers(topic) == 2 && a->count_subscribers(topic) == 1; }));
  // Relative names resolve in the asking node's namespace.
  EXPECT_EQ(b->count_publishers(topic.substr(1)), 0u);
  pub2.reset();
  EXPECT_TRUE(rclcpp_test::eventually([&] { return b->count_publishers(topic) == 1; }));
}

}  // namespace
