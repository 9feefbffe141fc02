// What a plain Fast DDS peer sees of the durability of the layer's writers:
// they offer what they were asked for, as Humble's do, although reliable
// VOLATILE ones keep their acknowledged samples (against a Fast DDS 2.9
// deadlock) until the sweeper drops them. A kept sample never reaches a
// reader that comes later.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "plain_participant.hpp"
#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "rclcpp/detail/dds_participant.hpp"
#include "rclcpp/detail/message_type.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
namespace fdds = eprosima::fastdds::dds;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using String = std_msgs::msg::String;
using rclcpp_test::eventually;
using rclcpp_test::unique;

namespace {

// The durability each discovered writer offers, by DDS topic.
class OfferRecorder : public fdds::DomainParticipantListener {
 public:
  void on_publisher_discovery(fdds::DomainParticipant*,
                              eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    offers_[info.info.topicName().to_string()] = info.info.m_qos.m_durability.kind;
  }
  // The offers heard so far on the named topics; empty until all are heard.
  std::map<std::string, fdds::DurabilityQosPolicyKind_t> offers(
      const std::vector<std::string>& topics) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, fdds::DurabilityQosPolicyKind_t> found;
    for (const auto& topic : topics) {
      auto it = offers_.find(topic);
      if (it == offers_.end()) return {};
      found.emplace(topic, it->second);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, fdds::DurabilityQosPolicyKind_t> offers_;
};

// A plain participant with reliable String readers of the asked durability.
class PlainPeer {
 public:
  explicit PlainPeer(int domain)
      : participant_(rclcpp_test::PlainParticipant(domain, &recorder)),
        subscriber_(participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT)) {}
  ~PlainPeer() {
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }
  fdds::DataReader* reader(const std::string& dds_topic, fdds::DurabilityQosPolicyKind_t kind) {
    fdds::TypeSupport type(new rclcpp::detail::MessageDataType<String>());
    type.register_type(participant_);
    fdds::Topic*& topic = topics_[dds_topic];
    if (!topic) {
      topic = participant_->create_topic(dds_topic, type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
    }
    fdds::DataReaderQos qos = fdds::DATAREADER_QOS_DEFAULT;
    qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = kind;
    qos.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    return subscriber_->create_datareader(topic, qos);
  }

  OfferRecorder recorder;

 private:
  fdds::DomainParticipant* participant_;
  fdds::Subscriber* subscriber_;
  std::map<std::string, fdds::Topic*> topics_;
};

std::vector<std::string> Take(fdds::DataReader* reader) {
  std::vector<std::string> got;
  String message;
  fdds::SampleInfo info;
  while (reader->take_next_sample(&message, &info) == ReturnCode_t::RETCODE_OK) {
    if (info.valid_data) got.push_back(message.data);
  }
  return got;
}

int Matched(fdds::DataWriter* writer) {
  fdds::PublicationMatchedStatus status;
  writer->get_publication_matched_status(status);
  return status.current_count;
}

class WriterDurability : public rclcpp_test::RclcppTest {};

TEST_F(WriterDurability, PeersDiscoverTheDurabilityTheWriterWasAskedFor) {
  PlainPeer peer(rclcpp_test::private_domain());
  auto node = std::make_shared<rclcpp::Node>("durability");
  const std::string name = unique("offer");
  auto plain = node->create_publisher<String>(name, 10);
  auto latched = node->create_publisher<String>(name + "_latched",
                                                rclcpp::QoS(1).reliable().transient_local());
  auto service = node->create_service<Common>(
      name + "_srv", [](const Common::Request::SharedPtr, Common::Response::SharedPtr) {});
  auto client = node->create_client<Common>(name + "_srv");

  const std::vector<std::string> topics = {"rt/" + name, "rt/" + name + "_latched",
                                           "rr/" + name + "_srvReply",
                                           "rq/" + name + "_srvRequest"};
  std::map<std::string, fdds::DurabilityQosPolicyKind_t> offers;
  ASSERT_TRUE(eventually([&] { return !(offers = peer.recorder.offers(topics)).empty(); }));
  EXPECT_EQ(offers["rt/" + name], fdds::VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(offers["rt/" + name + "_latched"], fdds::TRANSIENT_LOCAL_DURABILITY_QOS);
  EXPECT_EQ(offers["rr/" + name + "_srvReply"], fdds::VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(offers["rq/" + name + "_srvRequest"], fdds::VOLATILE_DURABILITY_QOS);
}

// The writer is held still (its sweeper skips a writer whose write lock is
// taken), so the first sample is still kept, acknowledged by the early
// reader, when the late readers come: the late VOLATILE one gets only the
// second sample; the late TRANSIENT_LOCAL one is refused, as a Humble
// VOLATILE writer refuses it, and gets nothing.
TEST_F(WriterDurability, AKeptSampleReachesNoReaderThatCameLater) {
  const int domain = rclcpp_test::private_domain();
  PlainPeer peer(domain);
  rclcpp::detail::DdsParticipant layer(static_cast<uint32_t>(domain), true);
  const std::string topic_name = "rt/" + unique("kept");
  rmw_qos_profile_t qos = rmw_qos_profile_default;  // reliable, volatile, keep last 10
  std::shared_ptr<std::mutex> write_lock;
  auto* writer =
      layer.create_writer(layer.topic_for<String>(topic_name), qos, nullptr, &write_lock);
  ASSERT_NE(write_lock, nullptr);
  std::lock_guard<std::mutex> held(*write_lock);

  auto* early = peer.reader(topic_name, fdds::VOLATILE_DURABILITY_QOS);
  ASSERT_TRUE(eventually([&] { return Matched(writer) == 1; }));
  String first;
  first.data = "written before they came";
  ASSERT_TRUE(rclcpp::detail::write_message(writer, first));
  ASSERT_EQ(writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(30, 0)),
            ReturnCode_t::RETCODE_OK);

  auto* late_volatile = peer.reader(topic_name, fdds::VOLATILE_DURABILITY_QOS);
  auto* late_kept = peer.reader(topic_name, fdds::TRANSIENT_LOCAL_DURABILITY_QOS);
  ASSERT_TRUE(eventually([&] {
    fdds::RequestedIncompatibleQosStatus refused;
    late_kept->get_requested_incompatible_qos_status(refused);
    return Matched(writer) == 2 && refused.total_count > 0 &&
           refused.last_policy_id == fdds::DURABILITY_QOS_POLICY_ID;
  }));
  String second;
  second.data = "written after they came";
  ASSERT_TRUE(rclcpp::detail::write_message(writer, second));
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& text : Take(late_volatile)) got.push_back(text);
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{second.data});
  EXPECT_TRUE(Take(late_kept).empty());
  EXPECT_EQ(Take(early), (std::vector<std::string>{first.data, second.data}));

  // Both were kept although acknowledged: the acknowledgement dropped none.
  size_t removed = 0;
  writer->clear_history(&removed);
  EXPECT_EQ(removed, 2u);
}

}  // namespace
