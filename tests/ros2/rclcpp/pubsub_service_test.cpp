// Topics, services and wait_for_message between nodes of one process.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "rclcpp/detail/message_type.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/string.hpp"
#include "test_support.hpp"
#include "rclcpp/wait_for_message.hpp"

using namespace std::chrono_literals;
using rclcpp_test::eventually;
using rclcpp_test::unique;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using std_msgs::msg::String;

namespace {

class PubSubTest : public rclcpp_test::RclcppTest {};

std_msgs::msg::String text(const std::string& s) {
  String m;
  m.data = s;
  return m;
}

TEST_F(PubSubTest, MessagesArriveInOrderThroughTheExecutor) {
  auto talker = std::make_shared<rclcpp::Node>("talker");
  auto listener = std::make_shared<rclcpp::Node>("listener");
  const std::string topic = unique("chatter");
  std::mutex m;
  std::vector<std::string> got;
  auto sub = listener->create_subscription<String>(topic, rclcpp::QoS(100).reliable(),
                                                   [&](String::ConstSharedPtr msg) {
                                                     std::lock_guard<std::mutex> lock(m);
                                                     got.push_back(msg->data);
                                                   });
  auto pub = talker->create_publisher<String>(topic, rclcpp::QoS(100).reliable());
  ASSERT_TRUE(eventually([&] { return pub->get_subscription_count() == 1; }));
  EXPECT_STREQ(pub->get_topic_name(), ("/" + topic).c_str());
  for (int i = 0; i < 20; ++i) pub->publish(text(std::to_string(i)));

  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(listener);
  const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(30s);
  while (std::chrono::steady_clock::now() < end) {
    exec.spin_some();
    std::lock_guard<std::mutex> lock(m);
    if (got.size() == 20) break;
  }
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

// A publisher that is about to go away waits until its reliable messages
// are in every subscription's hands: after the wait, the reader holds them
// all without further delivery.
TEST_F(PubSubTest, WaitForAllAckedReturnsOnceEveryReaderHoldsTheMessages) {
  auto talker = std::make_shared<rclcpp::Node>("acked_talker");
  auto listener = std::make_shared<rclcpp::Node>("acked_listener");
  const std::string topic = unique("acked");
  auto pub = talker->create_publisher<sensor_msgs::msg::Image>(topic, rclcpp::QoS(10).reliable());
  EXPECT_TRUE(pub->wait_for_all_acked(0ms));  // no reader: nothing to wait for
  std::atomic<int> got{0};
  auto sub = listener->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(10).reliable(), [&](sensor_msgs::msg::Image::ConstSharedPtr) { ++got; });
  ASSERT_TRUE(eventually([&] { return pub->get_subscription_count() == 1; }));
  sensor_msgs::msg::Image image;
  image.height = 720;
  image.width = 1280;
  image.encoding = "bgr8";
  image.step = 1280 * 3;
  image.data.assign(static_cast<size_t>(image.step) * image.height, 7);
  for (int i = 0; i < 5; ++i) pub->publish(image);
  ASSERT_TRUE(pub->wait_for_all_acked(fixture_wait::Scaled(30s)));
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(listener);
  for (int i = 0; i < 5 && got < 5; ++i) exec.spin_some();
  EXPECT_EQ(got, 5);
}

TEST_F(PubSubTest, CallbackSignaturesAreAccepted) {
  auto node = std::make_shared<rclcpp::Node>("sigs");
  const std::string topic = unique("sigs");
  std::atomic<int> calls{0};
  auto a = node->create_subscription<String>(topic, 10,
                                             [&](const String& m) { calls += m.data == "x"; });
  auto b = node->create_subscription<String>(topic, 10,
                                             [&](String::UniquePtr m) { calls += m->data == "x"; });
  auto c = node->create_subscription<String>(
      topic, 10, [&](const String::SharedPtr& m) { calls += m->data == "x"; });
  auto d = node->create_subscription<String>(topic, 10,
                                             [&](const String& m, const rclcpp::MessageInfo& info) {
                                               calls += m.data == "x" && info.source_timestamp > 0;
                                             });
  auto pub = node->create_publisher<String>(topic, 10);
  ASSERT_TRUE(eventually([&] { return pub->get_subscription_count() == 4; }));
  pub->publish(text("x"));
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  ASSERT_TRUE(eventually([&] {
    exec.spin_some();
    return calls == 4;
  }));
}

TEST_F(PubSubTest, TransientLocalReachesLateJoinerAndKeepLastKeepsNewest) {
  auto node = std::make_shared<rclcpp::Node>("latched");
  const std::string topic = unique("latched");
  auto pub = node->create_publisher<String>(topic, rclcpp::QoS(2).reliable().transient_local());
  for (int i = 0; i < 5; ++i) pub->publish(text(std::to_string(i)));

  auto sub = node->create_subscription<String>(topic, rclcpp::QoS(10).transient_local(),
                                               [](String::ConstSharedPtr) {});
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    String m;
    rclcpp::MessageInfo info;
    while (sub->take(m, info)) got.push_back(m.data);
    return got.size() >= 2;
  }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(got, (std::vector<std::string>{"3", "4"}));

  // A volatile subscriber joining late sees nothing of the past.
  auto late = node->create_subscription<String>(topic, 10, [](String::ConstSharedPtr) {});
  ASSERT_TRUE(eventually([&] { return late->get_publisher_count() == 1; }));
  std::this_thread::sleep_for(100ms);
  String m;
  rclcpp::MessageInfo info;
  EXPECT_FALSE(late->take(m, info));
}

// A camera's writer offers VOLATILE, as Humble's does, although it keeps its
// images until they are acknowledged (against a Fast DDS 2.9 deadlock): a
// late TRANSIENT_LOCAL reader is not matched and gets nothing; a late
// VOLATILE one gets the next image, none of the past.
TEST_F(PubSubTest, ImageWriterHandsALateReaderNoPastImage) {
  auto node = std::make_shared<rclcpp::Node>("camera");
  const std::string topic = unique("image_raw");
  auto pub = node->create_publisher<sensor_msgs::msg::Image>(topic, rclcpp::QoS(10));
  auto early = node->create_subscription<sensor_msgs::msg::Image>(
      topic, 10, [](sensor_msgs::msg::Image::ConstSharedPtr) {});
  ASSERT_TRUE(eventually([&] { return pub->get_subscription_count() == 1; }));
  auto image = [](uint32_t seq) {
    sensor_msgs::msg::Image m;
    m.header.stamp.sec = static_cast<int32_t>(seq);
    m.height = 1;
    m.width = 4;
    m.encoding = "mono8";
    m.step = 4;
    m.data.assign(4, static_cast<uint8_t>(seq));
    return m;
  };
  for (uint32_t seq = 1; seq <= 3; ++seq) pub->publish(image(seq));
  ASSERT_TRUE(pub->wait_for_all_acked(fixture_wait::Scaled(30s)));

  auto late_kept = node->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(10).transient_local(), [](sensor_msgs::msg::Image::ConstSharedPtr) {});
  auto late = node->create_subscription<sensor_msgs::msg::Image>(
      topic, rclcpp::QoS(10), [](sensor_msgs::msg::Image::ConstSharedPtr) {});
  ASSERT_TRUE(eventually([&] { return late->get_publisher_count() == 1; }));
  pub->publish(image(4));
  std::vector<int32_t> got;
  auto take_all = [](auto& sub, std::vector<int32_t>& into) {
    sensor_msgs::msg::Image m;
    rclcpp::MessageInfo info;
    while (sub->take(m, info)) into.push_back(m.header.stamp.sec);
  };
  ASSERT_TRUE(eventually([&] {
    take_all(late, got);
    return !got.empty() && got.back() == 4;
  }));
  EXPECT_EQ(got, std::vector<int32_t>{4});
  std::vector<int32_t> got_kept;
  take_all(late_kept, got_kept);
  EXPECT_TRUE(got_kept.empty());
  EXPECT_EQ(late_kept->get_publisher_count(), 0u);
}

TEST_F(PubSubTest, WaitForMessageReturnsOnlyAMessagePublishedAfterTheCall) {
  auto pub_node = std::make_shared<rclcpp::Node>("wfm_pub");
  auto wait_node = std::make_shared<rclcpp::Node>("wfm_wait");
  const std::string topic = unique("wfm");
  // Kept history on the publisher side must not be handed out as "next".
  auto pub = pub_node->create_publisher<String>(topic, rclcpp::QoS(10).transient_local());
  pub->publish(text("old"));

  std::atomic_bool stop{false};
  std::thread publisher([&] {
    int i = 0;
    while (!stop) {
      pub->publish(text("new" + std::to_string(i++)));
      std::this_thread::sleep_for(20ms);
    }
  });
  String out;
  EXPECT_TRUE(rclcpp::wait_for_message(out, wait_node, "/" + topic, fixture_wait::Scaled(30s)));
  EXPECT_EQ(out.data.rfind("new", 0), 0u) << out.data;
  stop = true;
  publisher.join();

  // Nothing published: times out.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(rclcpp::wait_for_message(out, wait_node, unique("silent"), 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
}

TEST_F(PubSubTest, WaitForMessageEndsAtShutdown) {
  auto node = std::make_shared<rclcpp::Node>("wfm_shutdown");
  std::thread stopper([] {
    std::this_thread::sleep_for(100ms);
    rclcpp::shutdown();
  });
  String out;
  EXPECT_FALSE(rclcpp::wait_for_message(out, node, unique("never"), 20s));
  stopper.join();
}

TEST_F(PubSubTest, ServiceAnswersEachClientItsOwnRequest) {
  auto server = std::make_shared<rclcpp::Node>("server");
  auto client_node = std::make_shared<rclcpp::Node>("client");
  const std::string name = unique("echo");
  // The second client's replies are too large for one datagram: they are
  // sent in fragments, between the first one's.
  const std::string large(100 * 1024, '.');
  auto srv = server->create_service<Common>(
      name, [&large](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
        res->response = "echo:" + req->request + (req->request[0] == 'b' ? large : "");
      });
  auto c1 = client_node->create_client<Common>(name);
  auto c2 = client_node->create_client<Common>(name);
  ASSERT_TRUE(c1->wait_for_service(fixture_wait::Scaled(30s)));
  ASSERT_TRUE(c2->wait_for_service(fixture_wait::Scaled(30s)));

  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 2);
  exec.add_node(server);
  std::thread spinner([&] { exec.spin(); });

  rclcpp::executors::SingleThreadedExecutor client_exec;
  client_exec.add_node(client_node);
  std::vector<rclcpp::Client<Common>::SharedFuture> futures1, futures2;
  for (int i = 0; i < 5; ++i) {
    auto r1 = std::make_shared<Common::Request>();
    r1->request = "a" + std::to_string(i);
    futures1.push_back(c1->async_send_request(r1).future.share());
    auto r2 = std::make_shared<Common::Request>();
    r2->request = "b" + std::to_string(i);
    futures2.push_back(c2->async_send_request(r2).future.share());
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(client_exec.spin_until_future_complete(futures1[i], fixture_wait::Scaled(30s)),
              rclcpp::FutureReturnCode::SUCCESS);
    ASSERT_EQ(client_exec.spin_until_future_complete(futures2[i], fixture_wait::Scaled(30s)),
              rclcpp::FutureReturnCode::SUCCESS);
    EXPECT_EQ(futures1[i].get()->response, "echo:a" + std::to_string(i));
    EXPECT_EQ(futures2[i].get()->response, "echo:b" + std::to_string(i) + large);
  }

  // The callback form hands over the shared future.
  std::promise<std::string> seen;
  auto req = std::make_shared<Common::Request>();
  req->request = "cb";
  auto handle = c1->async_send_request(
      req, [&](rclcpp::Client<Common>::SharedFuture f) { seen.set_value(f.get()->response); });
  ASSERT_EQ(client_exec.spin_until_future_complete(handle, fixture_wait::Scaled(30s)),
            rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(seen.get_future().get(), "echo:cb");

  exec.cancel();
  spinner.join();
}

TEST_F(PubSubTest, FreshClientsBesideAnOldOneAreAnswered) {
  // Like "ros2 service call": a new client per call, while another client
  // stays matched. Each reply must wait for its own reader.
  auto server = std::make_shared<rclcpp::Node>("busy_server");
  const std::string name = unique("busy");
  auto srv = server->create_service<Common>(
      name, [](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
        res->response = req->request;
      });
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(server);
  std::thread spinner([&] { exec.spin(); });
  auto old_node = std::make_shared<rclcpp::Node>("old_client");
  auto old_client = old_node->create_client<Common>(name);
  ASSERT_TRUE(old_client->wait_for_service(fixture_wait::Scaled(30s)));
  for (int i = 0; i < 10; ++i) {
    auto node = std::make_shared<rclcpp::Node>("fresh_" + std::to_string(i));
    auto client = node->create_client<Common>(name);
    ASSERT_TRUE(client->wait_for_service(fixture_wait::Scaled(30s)));
    auto req = std::make_shared<Common::Request>();
    req->request = std::to_string(i);
    auto f = client->async_send_request(req);
    ASSERT_EQ(rclcpp::spin_until_future_complete(node, f, fixture_wait::Scaled(30s)),
              rclcpp::FutureReturnCode::SUCCESS)
        << i;
    EXPECT_EQ(f.get()->response, std::to_string(i));
  }
  exec.cancel();
  spinner.join();
}

TEST_F(PubSubTest, ClientWithoutServerTimesOut) {
  auto node = std::make_shared<rclcpp::Node>("lonely");
  auto client = node->create_client<Common>(unique("nobody"));
  EXPECT_FALSE(client->service_is_ready());
  EXPECT_FALSE(client->wait_for_service(100ms));
  auto f = client->async_send_request(std::make_shared<Common::Request>());
  EXPECT_EQ(rclcpp::spin_until_future_complete(node, f, 100ms), rclcpp::FutureReturnCode::TIMEOUT);
}

TEST_F(PubSubTest, NamesAreCheckedAndOneTopicKeepsOneType) {
  auto node = std::make_shared<rclcpp::Node>("names", "/robot");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/robot/names");
  auto priv = node->create_publisher<String>("~/status", 1);
  EXPECT_STREQ(priv->get_topic_name(), "/robot/names/status");
  auto rel = node->create_publisher<String>("status", 1);
  EXPECT_STREQ(rel->get_topic_name(), "/robot/status");
  EXPECT_THROW(node->create_publisher<String>("bad name", 1),
               rclcpp::exceptions::InvalidTopicNameError);
  EXPECT_THROW(node->create_publisher<String>("/a//b", 1),
               rclcpp::exceptions::InvalidTopicNameError);
  EXPECT_THROW(node->create_publisher<sensor_msgs::msg::Image>("status", 1),
               rclcpp::exceptions::RCLError);
  EXPECT_THROW(std::make_shared<rclcpp::Node>("1bad"), rclcpp::exceptions::InvalidNodeNameError);
}

TEST(MessageBytes, MalformedPayloadIsRejectedNotTrusted) {
  sensor_msgs::msg::Image img;
  img.height = 2;
  img.width = 3;
  img.encoding = "mono8";
  img.step = 3;
  img.data.assign(6, 7);
  auto view = rclcpp::detail::serialize_to_thread_buffer(img);
  std::vector<char> bytes(view.data, view.data + view.length);

  sensor_msgs::msg::Image back;
  ASSERT_TRUE(rclcpp::detail::deserialize_from_bytes(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back, img);
  // Truncated, and a sequence length far beyond the payload.
  EXPECT_FALSE(rclcpp::detail::deserialize_from_bytes(bytes.data(), bytes.size() - 3, back));
  std::vector<char> lying = bytes;
  const size_t len_at = lying.size() - 6 - 4;
  lying[len_at] = lying[len_at + 1] = lying[len_at + 2] = static_cast<char>(0xff);
  lying[len_at + 3] = 0x7f;
  EXPECT_FALSE(rclcpp::detail::deserialize_from_bytes(lying.data(), lying.size(), back));
}

TEST(MessageBytes, PaddingIsZeroWhateverWasSerialisedBefore) {
  // Fill the serialisation buffer with 0xff, past its first size.
  String noise;
  noise.data.assign(10000, static_cast<char>(0xff));
  auto big = rclcpp::detail::serialize_to_thread_buffer(noise);
  String back;
  ASSERT_TRUE(rclcpp::detail::deserialize_from_bytes(big.data, big.length, back));
  EXPECT_EQ(back, noise);

  sensor_msgs::msg::Image img;
  img.header.frame_id = "cam";
  img.encoding = "mono8";
  auto view = rclcpp::detail::serialize_to_thread_buffer(img);
  // 4 header + 8 stamp + 8 frame_id + 8 height/width + 10 encoding + 1 is_bigendian,
  // then one byte of padding before step.
  ASSERT_GT(view.length, 40u);
  EXPECT_EQ(view.data[39], 0);
}

TEST(MessageBytes, SerialisedStraightIntoAReusedPayloadAsIntoAFreshOne) {
  sensor_msgs::msg::Image img;
  img.header.frame_id = "cam";
  img.encoding = "mono8";  // odd lengths: padding before step
  img.height = 1;
  img.width = 5;
  img.step = 5;
  img.data = {1, 2, 3, 4, 5};
  auto view = rclcpp::detail::serialize_to_thread_buffer(img);
  const std::vector<char> expected(view.data, view.data + view.length);

  const uint32_t length = rclcpp::detail::serialized_length(img);
  ASSERT_EQ(length, expected.size());
  std::vector<char> payload(length, static_cast<char>(0xff));  // an earlier message's bytes
  ASSERT_EQ(rclcpp::detail::serialize_into(payload.data(), length, img), length);
  EXPECT_EQ(payload, expected);
  // One byte short: refused, not overrun.
  EXPECT_EQ(rclcpp::detail::serialize_into(payload.data(), length - 1, img), 0u);
}

TEST_F(PubSubTest, OverBoundMessageIsRefusedAndThePublisherGoesOn) {
  using rcl_interfaces::msg::ParameterDescriptor;
  auto node = std::make_shared<rclcpp::Node>("bounds");
  const std::string topic = unique("bounds");
  std::mutex m;
  std::vector<ParameterDescriptor> got;
  auto sub = node->create_subscription<ParameterDescriptor>(
      topic, rclcpp::QoS(10).reliable(), [&](ParameterDescriptor::ConstSharedPtr msg) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(*msg);
      });
  auto pub = node->create_publisher<ParameterDescriptor>(topic, rclcpp::QoS(10).reliable());
  ASSERT_TRUE(eventually([&] { return pub->get_subscription_count() == 1; }));

  ParameterDescriptor bad;
  bad.floating_point_range.resize(2);  // bound is 1
  EXPECT_THROW(pub->publish(bad), std::exception);
  ParameterDescriptor good;
  good.name = "gain";
  good.floating_point_range.resize(1);
  good.floating_point_range[0].to_value = 2.5;
  pub->publish(good);

  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  const auto end = std::chrono::steady_clock::now() + fixture_wait::Scaled(30s);
  while (std::chrono::steady_clock::now() < end) {
    exec.spin_some();
    std::lock_guard<std::mutex> lock(m);
    if (!got.empty()) break;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], good);
}

}  // namespace
