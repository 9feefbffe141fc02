// Service round trip (1 KB request) and 1280x720x3 image echo through the
// client library, each beside the same exchange on raw Fast DDS, against a
// peer process on loopback. The peer is this program started with --peer.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>

#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "raw_fastdds.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/image.hpp"

extern char** environ;

using namespace std::chrono_literals;
using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using Image = sensor_msgs::msg::Image;

namespace {

constexpr size_t kRequestBytes = 1024;
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

uint32_t domain() { return static_cast<uint32_t>(getpid() % 100) + 101; }

// ---- the peer ---------------------------------------------------------------
int run_peer() {
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("bench_peer");
  auto service = node->create_service<Common>(
      "bench_echo", [](const Common::Request::SharedPtr req, Common::Response::SharedPtr res) {
        res->response = req->request;
      });
  auto image_out = node->create_publisher<Image>("bench_image_echo", rclcpp::QoS(10).reliable());
  auto image_in = node->create_subscription<Image>(
      "bench_image", rclcpp::QoS(10).reliable(),
      [image_out](Image::ConstSharedPtr msg) { image_out->publish(*msg); });

  raw::Participant raw_peer(static_cast<uint32_t>(std::stoi(getenv("ROS_DOMAIN_ID"))));
  raw::Echo request_echo(raw_peer.writer("raw_reply"));
  raw_peer.reader("raw_request", &request_echo);
  raw::Echo image_echo(raw_peer.writer("raw_image_echo"));
  raw_peer.reader("raw_image", &image_echo);

  rclcpp::executors::MultiThreadedExecutor exec(rclcpp::ExecutorOptions(), 2);
  exec.add_node(node);
  exec.spin();
  return 0;
}

// ---- the measuring side -----------------------------------------------------
struct Figures {
  double median_us = 0;
  double p99_us = 0;
};
std::map<std::string, Figures>& results() {
  static std::map<std::string, Figures> r;
  return r;
}

void record(benchmark::State& state, const std::string& name, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  Figures f;
  f.median_us = us[us.size() / 2];
  f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p90_us"] = us[us.size() * 9 / 10];
  state.counters["max_us"] = us.back();
  results()[name] = f;
  state.counters["median_us"] = f.median_us;
  state.counters["p99_us"] = f.p99_us;
}

class Env {
 public:
  static Env& get() {
    static Env env;
    return env;
  }

  rclcpp::Node::SharedPtr node;
  rclcpp::executors::SingleThreadedExecutor exec;
  rclcpp::Client<Common>::SharedPtr client;
  rclcpp::Publisher<Image>::SharedPtr image_pub;
  rclcpp::Subscription<Image>::SharedPtr image_sub;
  std::mutex echo_mutex;
  std::shared_ptr<std::promise<int32_t>> echo_promise;

  std::unique_ptr<raw::Participant> raw_side;
  eprosima::fastdds::dds::DataWriter* raw_request = nullptr;
  eprosima::fastdds::dds::DataWriter* raw_image = nullptr;
  raw::Waiter raw_reply_waiter;
  raw::Waiter raw_image_waiter;
  pid_t peer = 0;
  bool ready = false;

 private:
  Env() {
    setenv("ROS_DOMAIN_ID", std::to_string(domain()).c_str(), 1);
    std::string self = "/proc/self/exe";
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) self.assign(path, static_cast<size_t>(n));
    std::string flag = "--peer";
    char* argv[] = {self.data(), flag.data(), nullptr};
    if (posix_spawn(&peer, self.c_str(), nullptr, nullptr, argv, environ) != 0) return;

    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node = std::make_shared<rclcpp::Node>("bench_client");
    client = node->create_client<Common>("bench_echo");
    image_pub = node->create_publisher<Image>("bench_image", rclcpp::QoS(10).reliable());
    image_sub = node->create_subscription<Image>("bench_image_echo", rclcpp::QoS(10).reliable(),
                                                 [this](Image::ConstSharedPtr msg) {
                                                   std::lock_guard<std::mutex> lock(echo_mutex);
                                                   if (echo_promise) {
                                                     echo_promise->set_value(msg->header.stamp.sec);
                                                     echo_promise.reset();
                                                   }
                                                 });
    exec.add_node(node);

    raw_side = std::make_unique<raw::Participant>(domain());
    raw_request = raw_side->writer("raw_request");
    raw_side->reader("raw_reply", &raw_reply_waiter);
    raw_image = raw_side->writer("raw_image");
    raw_side->reader("raw_image_echo", &raw_image_waiter);

    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      if (client->service_is_ready() && image_pub->get_subscription_count() > 0 &&
          image_sub->get_publisher_count() > 0 && raw::matched(raw_request) > 0 &&
          raw::matched(raw_image) > 0) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Let the reverse directions finish matching too.
    std::this_thread::sleep_for(500ms);
  }

 public:
  ~Env() {
    if (peer > 0) {
      kill(peer, SIGTERM);
      waitpid(peer, nullptr, 0);
    }
  }
};

void BM_Layer_ServiceRoundTrip(benchmark::State& state) {
  auto& env = Env::get();
  if (!env.ready) return state.SkipWithError("peer not reachable");
  auto req = std::make_shared<Common::Request>();
  req->request.assign(kRequestBytes, 'x');
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto f = env.client->async_send_request(req);
    if (env.exec.spin_until_future_complete(f, 5s) != rclcpp::FutureReturnCode::SUCCESS) {
      return state.SkipWithError("no answer");
    }
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  record(state, "service", us);
}

void BM_Raw_ServiceRoundTrip(benchmark::State& state) {
  auto& env = Env::get();
  if (!env.ready) return state.SkipWithError("peer not reachable");
  raw::Blob blob;
  blob.data.assign(kRequestBytes, 'x');
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ++blob.seq;
    raw::write(env.raw_request, blob);
    if (!env.raw_reply_waiter.wait_for(blob.seq)) return state.SkipWithError("no answer");
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  record(state, "raw service", us);
}

void BM_Layer_ImageEcho(benchmark::State& state) {
  auto& env = Env::get();
  if (!env.ready) return state.SkipWithError("peer not reachable");
  Image img;
  img.width = kWidth;
  img.height = kHeight;
  img.encoding = "bgr8";
  img.step = kWidth * 3;
  img.data.assign(static_cast<size_t>(img.step) * kHeight, 0x5a);
  std::vector<double> us;
  int32_t seq = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    img.header.stamp.sec = ++seq;
    auto p = std::make_shared<std::promise<int32_t>>();
    auto f = p->get_future().share();
    {
      std::lock_guard<std::mutex> lock(env.echo_mutex);
      env.echo_promise = p;
    }
    env.image_pub->publish(img);
    if (env.exec.spin_until_future_complete(f, 5s) != rclcpp::FutureReturnCode::SUCCESS ||
        f.get() != seq) {
      return state.SkipWithError("no echo");
    }
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  record(state, "image", us);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * img.data.size());
}

void BM_Raw_ImageEcho(benchmark::State& state) {
  auto& env = Env::get();
  if (!env.ready) return state.SkipWithError("peer not reachable");
  raw::Blob blob;
  blob.data.assign(static_cast<size_t>(kWidth) * kHeight * 3, 0x5a);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ++blob.seq;
    raw::write(env.raw_image, blob);
    if (!env.raw_image_waiter.wait_for(blob.seq)) return state.SkipWithError("no echo");
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  record(state, "raw image", us);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * blob.data.size());
}

// Alternating so that both see the same machine load.
BENCHMARK(BM_Raw_ServiceRoundTrip)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layer_ServiceRoundTrip)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Raw_ImageEcho)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer_ImageEcho)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--peer") return run_peer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = results();
  auto ratio = [&](const char* layer, const char* raw_name) {
    if (!r.count(layer) || !r.count(raw_name)) return;
    std::printf("%-8s layer/raw: median %.2f (%.1f / %.1f us), p99 %.2f (%.1f / %.1f us)\n", layer,
                r[layer].median_us / r[raw_name].median_us, r[layer].median_us,
                r[raw_name].median_us, r[layer].p99_us / r[raw_name].p99_us, r[layer].p99_us,
                r[raw_name].p99_us);
  };
  ratio("service", "raw service");
  ratio("image", "raw image");
  return 0;
}
