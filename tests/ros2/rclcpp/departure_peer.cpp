// The processes of the peer departure stress test. Modes:
//   serve <service> <bytes>  answers every ArmPerceptionCommon request with a
//                            reply of <bytes> characters ("probe": a short one);
//   camera <topic> <hz>      publishes 1280x720 bgr8 images (2.7 MB) at <hz>,
//                            reliable, volatile, depth 10;
//   small <name> <hz>        answers requests on service <name> with 4 KB
//                            (a parameter reply's size) and publishes
//                            heartbeats on topic <name> at <hz>, reliable,
//                            volatile, depth 10: samples never fragmented;
//   churn_client <service>   a caller that comes and goes, driven by lines on
//   churn_reader <topic>     standard input: "open N MS" makes N clients that
//   churn_small <name>       send one request each (or N image readers, as
//                            fresh subscriptions, or N callers and N
//                            heartbeat readers), waits MS milliseconds,
//                            answers "opened" and stops itself (SIGSTOP) until
//                            the test continues it; "drop MS" deletes them MS
//                            milliseconds after the first of them holds a
//                            sample and answers "dropped"; "exit" ends.
// The first three use the client library, run on one CPU and print "ready"
// once their endpoint exists; they run until SIGTERM. The churn modes are plain Fast DDS peers.
// Nothing here waits without a bound: a churn command whose wait ran out
// still answers, so the test's own bound decides what a hang is.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "plain_participant.hpp"
#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "quorvane_nuvexia_sys_msgs/msg/monitor.hpp"
#include "rclcpp/detail/message_type.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "test_pattern.hpp"

using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using Image = sensor_msgs::msg::Image;
using Monitor = quorvane_nuvexia_sys_msgs::msg::Monitor;
using namespace std::chrono_literals;
namespace fdds = eprosima::fastdds::dds;

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The writer's threads share one CPU, as on a loaded machine: a thread that
// a lock wakes then often runs before the one that released it goes on.
void ConfineToOneCpu() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

int serve(const rclcpp::Node::SharedPtr& node, const std::string& name, size_t bytes) {
  const std::string big(bytes, 'r');
  auto service = node->create_service<Common>(
      name, [&big](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
        res->response = req->request == "probe" ? "alive" : big;
      });
  say("ready");
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 2);
  exec.add_node(node);
  exec.spin();
  return 0;
}

int camera(const rclcpp::Node::SharedPtr& node, const std::string& topic, int hz) {
  auto pub = node->create_publisher<Image>(topic, rclcpp::QoS(10));
  int32_t seq = 0;
  auto timer = node->create_wall_timer(std::chrono::milliseconds(1000 / hz), [&] {
    pub->publish(rclcpp_test::pattern_image(1280, 720, ++seq));
  });
  say("ready");
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node);
  exec.spin();
  return 0;
}

// Small samples only: 4 KB replies and heartbeats.
int small(const rclcpp::Node::SharedPtr& node, const std::string& name, int hz) {
  const std::string reply(4096, 'p');
  auto service = node->create_service<Common>(
      name, [&reply](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
        res->response = req->request == "probe" ? "alive" : reply;
      });
  auto pub = node->create_publisher<Monitor>(name, rclcpp::QoS(10));
  Monitor beat;
  beat.node_name = "departure_small";
  auto timer = node->create_wall_timer(std::chrono::milliseconds(1000 / hz), [&] {
    beat.stamp = node->now();
    pub->publish(beat);
  });
  say("ready");
  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 2);
  exec.add_node(node);
  exec.spin();
  return 0;
}

// The stdin-driven caller or reader, a plain Fast DDS participant as
// rmw_fastrtps makes one (default socket buffers: a stalled peer of that kind
// loses fragments of large samples, which the writer must then repair). The
// reader of small samples has receive buffers of 16 KiB, so that a stall
// loses heartbeats too and small samples are repaired as well. Only
// one command runs at a time, so the test knows what the process was doing
// when it stopped it.
class Churn {
 public:
  Churn(const std::string& mode, const std::string& name)
      : calls_(mode != "churn_reader"), reads_(mode != "churn_client") {
    const int domain = std::atoi(std::getenv("ROS_DOMAIN_ID") ? std::getenv("ROS_DOMAIN_ID") : "0");
    const uint32_t buffer = calls_ && reads_ ? 16 * 1024 : 0;
    participant_ = rclcpp_test::PlainParticipant(domain, nullptr, buffer);
    publisher_ = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    if (calls_) {
      writer_topic_ = Topic<Common::Request>("rq/" + name + "Request");
      reply_topic_ = Topic<Common::Response>("rr/" + name + "Reply");
    }
    if (reads_ && calls_) {
      topic_ = Topic<Monitor>("rt/" + name);
    } else if (reads_) {
      topic_ = Topic<Image>("rt/" + name);
    }
  }
  ~Churn() {
    Drop(0ms);
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  // Opens `count` callers (or readers) side by side. A caller sends its
  // request once both its endpoints are matched; a reader waits until it is
  // matched. At most 10 s each.
  void Open(int count) {
    for (int i = 0; i < count; ++i) {
      if (calls_) open_.push_back(OpenCaller());
      if (reads_) open_.push_back(OpenReader());
    }
  }

  // Deletes them `delay` after the first of them holds a complete sample
  // (at most 5 s): a stalled reader's samples are completed by repairs, so
  // the others' repairs are then on the wire.
  void Drop(std::chrono::milliseconds delay) {
    WaitFor(
        [this] {
          for (const Endpoints& e : open_) {
            if (e.reader->get_unread_count() > 0) return true;
          }
          return open_.empty();
        },
        5s);
    std::this_thread::sleep_for(delay);
    for (const Endpoints& e : open_) {
      if (e.reader) subscriber_->delete_datareader(e.reader);
      if (e.writer) publisher_->delete_datawriter(e.writer);
    }
    open_.clear();
  }

 private:
  struct Endpoints {
    fdds::DataReader* reader = nullptr;
    fdds::DataWriter* writer = nullptr;
  };

  fdds::DataReader* Reader(fdds::Topic* topic) {
    fdds::DataReaderQos rqos = fdds::DATAREADER_QOS_DEFAULT;
    rqos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    rqos.history().depth = 10;
    rqos.endpoint().history_memory_policy =
        eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    rqos.data_sharing().off();
    return subscriber_->create_datareader(topic, rqos);
  }

  static bool ReaderMatched(fdds::DataReader* reader) {
    fdds::SubscriptionMatchedStatus status;
    reader->get_subscription_matched_status(status);
    return status.current_count > 0;
  }

  Endpoints OpenReader() {
    Endpoints e;
    e.reader = Reader(topic_);
    WaitFor([&e] { return ReaderMatched(e.reader); });
    return e;
  }

  Endpoints OpenCaller() {
    Endpoints e;
    e.reader = Reader(reply_topic_);
    auto reader_matched = [&e] { return ReaderMatched(e.reader); };
    e.writer = publisher_->create_datawriter(writer_topic_, fdds::DATAWRITER_QOS_DEFAULT);
    auto writer_matched = [&e] {
      fdds::PublicationMatchedStatus status;
      e.writer->get_publication_matched_status(status);
      return status.current_count > 0;
    };
    if (!WaitFor(writer_matched) || !WaitFor(reader_matched)) return e;
    Common::Request request;
    request.request = "big";
    rclcpp::detail::OutgoingSample sample;
    sample.message = &request;
    sample.length = rclcpp::detail::serialized_length(request);
    eprosima::fastrtps::rtps::WriteParams params;
    // Name the reply reader as the addressee, as ROS 2 clients do.
    params.related_sample_identity().writer_guid(e.reader->guid());
    e.writer->write(&sample, params);
    return e;
  }

  template <class MsgT>
  fdds::Topic* Topic(const std::string& name) {
    fdds::TypeSupport type(
        new rclcpp::detail::ErasedMessageType(rclcpp::detail::message_ops<MsgT>()));
    type.register_type(participant_);
    return participant_->create_topic(name, type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
  }

  template <class Done>
  static bool WaitFor(Done done, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool calls_;
  bool reads_;
  fdds::DomainParticipant* participant_ = nullptr;
  fdds::Publisher* publisher_ = nullptr;
  fdds::Subscriber* subscriber_ = nullptr;
  fdds::Topic* writer_topic_ = nullptr;
  fdds::Topic* reply_topic_ = nullptr;
  fdds::Topic* topic_ = nullptr;
  std::vector<Endpoints> open_;
};

int churn(const std::string& mode, const std::string& name) {
  Churn churn(mode, name);
  std::string line;
  while (std::getline(std::cin, line) && line != "exit") {
    int count = 0;
    int settle_ms = 0;
    if (std::sscanf(line.c_str(), "open %d %d", &count, &settle_ms) == 2) {
      churn.Open(count);
      std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
      say("opened");
      // Stalled as a whole, until the test continues it: whatever arrives
      // now overflows the socket buffers.
      raise(SIGSTOP);
    } else if (std::sscanf(line.c_str(), "drop %d", &settle_ms) == 1) {
      churn.Drop(std::chrono::milliseconds(settle_ms));
      say("dropped");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies must not leave its peers behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 3;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODE NAME [N]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string name = argv[2];
  const long number = argc > 3 ? std::stol(argv[3]) : 0;
  if (mode.rfind("churn_", 0) == 0) return churn(mode, name);
  ConfineToOneCpu();
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("departure_" + mode);
  int rc = 2;
  if (mode == "serve" && number > 0) {
    rc = serve(node, name, static_cast<size_t>(number));
  } else if (mode == "camera" && number > 0) {
    rc = camera(node, name, static_cast<int>(number));
  } else if (mode == "small" && number > 0) {
    rc = small(node, name, static_cast<int>(number));
  } else {
    std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
  }
  node.reset();
  rclcpp::shutdown();
  return rc;
}
