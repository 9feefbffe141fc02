// What goes on the wire, seen by a plain DDS application: DDS topic and type
// names, CDR bytes with their encapsulation header, and request/reply
// matching through sample identities as ROS 2 clients and servers use it.
#include <condition_variable>
#include <cstring>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_support.hpp"
#include "rclcpp/wait_for_message.hpp"

using namespace std::chrono_literals;
namespace fdds = eprosima::fastdds::dds;
using Bytes = std::vector<uint8_t>;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using rclcpp_test::unique;

namespace {

// Any type, as the raw serialized payload (encapsulation header included).
class BytesType : public fdds::TopicDataType {
 public:
  explicit BytesType(const std::string& name) {
    setName(name.c_str());
    m_typeSize = 256;
    m_isGetKeyDefined = false;
  }
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* p) override {
    auto* b = static_cast<Bytes*>(data);
    if (p->max_size < b->size()) return false;
    std::memcpy(p->data, b->data(), b->size());
    p->length = static_cast<uint32_t>(b->size());
    p->encapsulation = CDR_LE;
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* p, void* data) override {
    static_cast<Bytes*>(data)->assign(p->data, p->data + p->length);
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    const auto n = static_cast<uint32_t>(static_cast<Bytes*>(data)->size());
    return [n] { return n; };
  }
  void* createData() override { return new Bytes(); }
  void deleteData(void* d) override { delete static_cast<Bytes*>(d); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

// A plain DDS participant on the same loopback-only setting.
class RawPeer {
 public:
  RawPeer() {
    fdds::DomainParticipantQos q = fdds::PARTICIPANT_QOS_DEFAULT;
    q.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    q.transport().user_transports.push_back(udp);
    eprosima::fastrtps::rtps::Locator_t peer;
    eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, 127, 0, 0, 1);
    q.wire_protocol().builtin.initialPeersList.push_back(peer);
    q.wire_protocol().builtin.avoid_builtin_multicast = true;
    p_ = fdds::DomainParticipantFactory::get_instance()->create_participant(
        static_cast<uint32_t>(rclcpp_test::private_domain()), q);
    pub_ = p_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    sub_ = p_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
  }
  ~RawPeer() {
    p_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(p_);
  }
  fdds::Topic* topic(const std::string& name, const std::string& type) {
    if (!p_->find_type(type).get()) fdds::TypeSupport(new BytesType(type)).register_type(p_);
    return p_->create_topic(name, type, fdds::TOPIC_QOS_DEFAULT);
  }
  fdds::DataWriter* writer(fdds::Topic* t) {
    fdds::DataWriterQos q = fdds::DATAWRITER_QOS_DEFAULT;
    q.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    q.durability().kind = fdds::VOLATILE_DURABILITY_QOS;
    return pub_->create_datawriter(t, q);
  }
  fdds::DataReader* reader(fdds::Topic* t) {
    fdds::DataReaderQos q = fdds::DATAREADER_QOS_DEFAULT;
    q.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    return sub_->create_datareader(t, q);
  }

 private:
  fdds::DomainParticipant* p_ = nullptr;
  fdds::Publisher* pub_ = nullptr;
  fdds::Subscriber* sub_ = nullptr;
};

bool take_bytes(fdds::DataReader* r, Bytes& out, fdds::SampleInfo& info) {
  return rclcpp_test::eventually([&] {
    return r->take_next_sample(&out, &info) == ReturnCode_t::RETCODE_OK && info.valid_data;
  });
}

size_t matched(fdds::DataWriter* w) {
  fdds::PublicationMatchedStatus s;
  w->get_publication_matched_status(s);
  return static_cast<size_t>(s.current_count);
}

class WireTest : public rclcpp_test::RclcppTest {};

TEST_F(WireTest, PublishedMessagesCarryRosTopicTypeAndCdrBytes) {
  RawPeer raw;
  auto node = std::make_shared<rclcpp::Node>("wire");
  const std::string name = unique("text");
  auto* string_reader = raw.reader(raw.topic("rt/" + name, "std_msgs::msg::dds_::String_"));
  auto* image_reader =
      raw.reader(raw.topic("rt/" + name + "_image", "sensor_msgs::msg::dds_::Image_"));
  auto text_pub = node->create_publisher<std_msgs::msg::String>(name, 10);
  auto image_pub = node->create_publisher<sensor_msgs::msg::Image>(name + "_image", 10);
  ASSERT_TRUE(rclcpp_test::eventually([&] {
    return text_pub->get_subscription_count() == 1 && image_pub->get_subscription_count() == 1;
  }));

  std_msgs::msg::String text;
  text.data = "hello";
  text_pub->publish(text);
  sensor_msgs::msg::Image img;
  img.header.stamp.sec = 1;
  img.header.stamp.nanosec = 2;
  img.header.frame_id = "cam";
  img.height = 2;
  img.width = 1;
  img.encoding = "mono8";
  img.step = 1;
  img.data = {0xAA, 0xBB};
  image_pub->publish(img);

  Bytes got;
  fdds::SampleInfo info;
  ASSERT_TRUE(take_bytes(string_reader, got, info));
  EXPECT_EQ(got, (Bytes{0, 1, 0, 0, 6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0}));
  ASSERT_TRUE(take_bytes(image_reader, got, info));
  EXPECT_EQ(got, (Bytes{0,   1,   0,   0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0,    0,   'c',
                        'a', 'm', 0,   2, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0,    'm', 'o',
                        'n', 'o', '8', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}));
}

TEST_F(WireTest, ServiceAnswersAPlainDdsClientThroughSampleIdentities) {
  RawPeer raw;
  auto node = std::make_shared<rclcpp::Node>("wire_server");
  const std::string name = unique("svc");
  auto srv = node->create_service<Common>(
      name, [](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
        res->response = "re:" + req->request;
      });
  auto* request_writer = raw.writer(
      raw.topic("rq/" + name + "Request",
                "quorvane_arm_perception_srvs::srv::dds_::ArmPerceptionCommon_Request_"));
  auto* reply_reader = raw.reader(
      raw.topic("rr/" + name + "Reply",
                "quorvane_arm_perception_srvs::srv::dds_::ArmPerceptionCommon_Response_"));
  ASSERT_TRUE(rclcpp_test::eventually([&] { return matched(request_writer) == 1; }));

  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  std::thread spinner([&] { exec.spin(); });

  // As a ROS 2 client: the reply reader's GUID rides along as the related
  // identity; the reply must name the request's sequence number.
  Bytes request{0, 1, 0, 0, 3, 0, 0, 0, 'h', 'i', 0};
  eprosima::fastrtps::rtps::WriteParams params;
  params.related_sample_identity().writer_guid(reply_reader->guid());
  ASSERT_TRUE(request_writer->write(&request, params));
  Bytes reply;
  fdds::SampleInfo info;
  ASSERT_TRUE(take_bytes(reply_reader, reply, info));
  EXPECT_EQ(reply, (Bytes{0, 1, 0, 0, 6, 0, 0, 0, 'r', 'e', ':', 'h', 'i', 0}));
  EXPECT_EQ(info.related_sample_identity.writer_guid(), reply_reader->guid());
  EXPECT_EQ(info.related_sample_identity.sequence_number(),
            params.sample_identity().sequence_number());

  // A client that names nobody is answered by its request writer's GUID.
  eprosima::fastrtps::rtps::WriteParams plain;
  ASSERT_TRUE(request_writer->write(&request, plain));
  ASSERT_TRUE(take_bytes(reply_reader, reply, info));
  EXPECT_EQ(info.related_sample_identity.writer_guid(), request_writer->guid());
  EXPECT_EQ(info.related_sample_identity.sequence_number(),
            plain.sample_identity().sequence_number());

  // A malformed request is dropped and the server keeps serving.
  Bytes broken{0, 1, 0, 0, 0xff, 0xff, 0xff, 0x7f};
  ASSERT_TRUE(request_writer->write(&broken));
  ASSERT_TRUE(request_writer->write(&request, params));
  ASSERT_TRUE(take_bytes(reply_reader, reply, info));
  EXPECT_EQ(reply, (Bytes{0, 1, 0, 0, 6, 0, 0, 0, 'r', 'e', ':', 'h', 'i', 0}));

  exec.cancel();
  spinner.join();
}

TEST_F(WireTest, PlainDdsPublisherReachesSubscription) {
  RawPeer raw;
  auto node = std::make_shared<rclcpp::Node>("wire_sub");
  const std::string name = unique("inbound");
  auto* writer = raw.writer(raw.topic("rt/" + name, "std_msgs::msg::dds_::String_"));
  auto sub = node->create_subscription<std_msgs::msg::String>(
      name, 10, [](std_msgs::msg::String::ConstSharedPtr) {});
  ASSERT_TRUE(rclcpp_test::eventually([&] { return matched(writer) == 1; }));
  Bytes bytes{0, 1, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
  ASSERT_TRUE(writer->write(&bytes));
  std_msgs::msg::String out;
  ASSERT_TRUE(rclcpp::wait_for_message(out, sub, node->get_node_base_interface()->get_context(),
                                       fixture_wait::Scaled(30s)));
  EXPECT_EQ(out.data, "abc");
}

}  // namespace
