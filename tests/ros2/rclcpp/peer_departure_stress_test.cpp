// Peers that stall and leave while a large sample to them is still being
// repaired must never stop the writer's process. The writer (the client
// library, confined to one CPU) serves 2 MB replies or publishes 2.7 MB
// camera images at 10 Hz, or serves 4 KB replies and publishes heartbeats
// at 500 Hz (samples never fragmented), which a stalled reader with small
// socket buffers loses and has repaired. Each round a churn process
// (plain Fast DDS, as a ROS 2 peer) opens readers of them (service clients that send a request
// each, or fresh image subscriptions), stops itself as a whole for 0.3-1.5 s
// so that fragments are lost and must be repaired, is continued and deletes
// the readers just after the first of them holds a complete sample. Then the
// writer's process must still answer: a probe call, or new images. A probe
// that does not succeed within its bound is a hang: the writer's stacks are
// saved beside the test's output (its working directory), one file per test
// case, and the test fails, never hangs itself.
//
// The short run (CI) stops at the first hang. The long run by hand,
// PEER_DEPARTURE_ROUNDS=200, restarts the writer after each hang and counts
// them all; PEER_DEPARTURE_SEED repeats a run's random choices.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_ros_domain/ros_test_environment.h"
#include "fixture_wait/wait.h"
#include "piped_child.hpp"
#include "quorvane_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "quorvane_nuvexia_sys_msgs/msg/monitor.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "test_support.hpp"

namespace {

using Common = quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
using Image = sensor_msgs::msg::Image;
using Monitor = quorvane_nuvexia_sys_msgs::msg::Monitor;
using rclcpp_test::PipedChild;
using namespace std::chrono_literals;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new fixture_ros_domain::RosTestEnvironment);

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Ends the whole test program, with a message, when a round makes no
// progress for `limit`: the rounds bound each of their own waits, so this
// only fires when the test's own process is stuck.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Progress(const std::string& where) {
    std::lock_guard<std::mutex> lock(mutex_);
    where_ = where;
    ++ticks_;
    cv_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      const uint64_t seen = ticks_;
      if (!cv_.wait_for(lock, limit_, [&] { return done_ || ticks_ != seen; })) {
        std::fprintf(stderr, "stress test stuck at: %s\n", where_.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  uint64_t ticks_ = 0;
  std::string where_ = "start";
  std::thread thread_;
};

struct Tally {
  int rounds = 0;
  int churned = 0;  // rounds whose churn process opened, stalled and dropped its readers
  int hangs = 0;
  int cycle_hangs = 0;  // hangs whose stacks show the writer/flow-controller cycle
};

// What one shape needs: the writer process, the churn process and the probe
// that tells whether the writer's process still works.
struct Shape {
  std::string label;
  std::vector<std::string> writer_command;
  std::vector<std::string> churn_command;
  int readers;        // opened side by side in each round
  int settle_max_ms;  // longest time they take in samples before they stall
  std::function<bool()> writer_alive;
};

// The writer's threads, appended to `file` under a line naming the round;
// true when they show the receive thread stopped in matched_reader_remove
// waiting for the flow controller while that controller's thread waits for
// the writer's sender.
bool SaveStacks(pid_t pid, int round, const std::string& file) {
  const std::string dump = file + ".part";
  const std::string command = "timeout 60 gdb -p " + std::to_string(pid) +
                              " -batch -ex 'thread apply all bt' > " + dump + " 2>&1";
  const bool dumped = std::system(command.c_str()) == 0;
  std::stringstream text;
  text << std::ifstream(dump).rdbuf();
  std::remove(dump.c_str());
  const std::string stacks = text.str();
  std::ofstream(file, std::ios::app) << "=== hang in round " << round << " ===\n" << stacks << "\n";
  return dumped && stacks.find("matched_reader_remove") != std::string::npos &&
         stacks.find("change_removed_by_history") != std::string::npos &&
         stacks.find("flush_and_reset") != std::string::npos;
}

// The current test case, "Suite.Case".
std::string ThisCase() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Where the current test case's stacks go: its working directory, which
// ctest makes the test's build directory.
std::string StacksFileOfThisCase() { return "departure_hang_stacks_" + ThisCase() + ".txt"; }

// True when `count` grows by two within a second of spinning `exec`: the
// writer still writes.
bool TwoMoreArrive(rclcpp::Executor& exec, const std::atomic<int>& count) {
  const int before = count;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (count < before + 2 && std::chrono::steady_clock::now() < end) {
    exec.spin_some(100ms);
    std::this_thread::sleep_for(5ms);
  }
  return count >= before + 2;
}

// True when a probe call is answered "alive" within 2 s: the writer's
// process still serves.
bool ProbeAnswered(rclcpp::Executor& exec, rclcpp::Client<Common>& client) {
  auto request = std::make_shared<Common::Request>();
  request->request = "probe";
  auto future = client.async_send_request(request).future.share();
  return exec.spin_until_future_complete(future, 2s) == rclcpp::FutureReturnCode::SUCCESS &&
         future.get()->response == "alive";
}

// "No hang" counts only over rounds that churned. A churn process may miss
// its bound now and then on a loaded machine (it is restarted); most rounds
// must churn.
void ExpectMostRoundsChurned(const Tally& tally) {
  EXPECT_GE(tally.churned, tally.rounds * 3 / 4) << tally.churned << " of " << tally.rounds;
}

class PeerDepartureStress : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    node_ = std::make_shared<rclcpp::Node>("departure_probe");
    rounds_ = EnvNumber("PEER_DEPARTURE_ROUNDS", 30);
    long_run_ = std::getenv("PEER_DEPARTURE_ROUNDS") != nullptr;
    seed_ = static_cast<unsigned>(EnvNumber("PEER_DEPARTURE_SEED", int(getpid())));
    log_dir_ = ::testing::TempDir();
  }

  // Starts the writer and waits until it works; false when it does not
  // come up within its bound.
  bool StartWriter(const Shape& shape) {
    if (!writer_.start(shape.writer_command, log_dir_ + "departure_writer_" + ThisCase() + ".log"))
      return false;
    if (!writer_.expect("ready", fixture_wait::Scaled(30s))) return false;
    return fixture_wait::WaitUntil(shape.writer_alive, 30s);
  }

  bool StartChurn(const Shape& shape) {
    return churn_.start(shape.churn_command, log_dir_ + "departure_churn_" + ThisCase() + ".log");
  }

  // One round of the churn process; false when the churn process stopped
  // answering (it is then restarted).
  bool ChurnRound(const Shape& shape, std::mt19937& random) {
    auto pause = [&](int low_ms, int high_ms) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(low_ms, high_ms)(random)));
    };
    const int settle_ms = std::uniform_int_distribution<int>(0, shape.settle_max_ms)(random);
    const std::string open =
        "open " + std::to_string(shape.readers) + " " + std::to_string(settle_ms);
    if (!churn_.send(open) || !churn_.expect("opened", fixture_wait::Scaled(30s)) ||
        !churn_.wait_stopped(fixture_wait::Scaled(10s))) {
      StartChurn(shape);
      return false;
    }
    pause(300, 1500);  // a stalled process: its socket overflows
    churn_.signal(SIGCONT);
    // They leave just after their first sample is complete: the repairs of
    // the others are then on the wire.
    const int leave_ms = std::uniform_int_distribution<int>(0, 5)(random);
    if (!churn_.send("drop " + std::to_string(leave_ms)) ||
        !churn_.expect("dropped", fixture_wait::Scaled(20s))) {
      StartChurn(shape);
      return false;
    }
    return true;
  }

  Tally Run(const Shape& shape) {
    Tally tally;
    Watchdog watchdog(fixture_wait::Scaled(5min));
    std::mt19937 random(seed_);
    EXPECT_TRUE(StartWriter(shape)) << shape.label << ": the writer did not come up";
    EXPECT_TRUE(StartChurn(shape));
    for (int round = 1; round <= rounds_; ++round) {
      watchdog.Progress(shape.label + " round " + std::to_string(round));
      tally.churned += ChurnRound(shape, random);
      ++tally.rounds;
      if (fixture_wait::WaitUntil(shape.writer_alive, 10s)) continue;
      ++tally.hangs;
      const std::string stacks = StacksFileOfThisCase();
      const bool cycle = SaveStacks(writer_.pid(), round, stacks);
      tally.cycle_hangs += cycle;
      std::fprintf(stderr, "%s: hang in round %d%s; stacks in %s\n", shape.label.c_str(), round,
                   cycle ? " (writer/flow-controller cycle)" : "", stacks.c_str());
      writer_.kill_now();
      churn_.kill_now();
      if (!long_run_) break;
      if (!StartWriter(shape) || !StartChurn(shape)) {
        ADD_FAILURE() << shape.label << ": the writer did not come back after a hang";
        break;
      }
    }
    churn_.send("exit");
    churn_.stop(fixture_wait::Scaled(20s));
    writer_.stop(fixture_wait::Scaled(20s));
    std::printf(
        "%s: %d rounds (%d churned), %d hangs (%d in the writer/flow-controller cycle), seed %u\n",
        shape.label.c_str(), tally.rounds, tally.churned, tally.hangs, tally.cycle_hangs, seed_);
    RecordProperty("rounds", tally.rounds);
    RecordProperty("hangs", tally.hangs);
    return tally;
  }

  rclcpp::Node::SharedPtr node_;
  int rounds_ = 0;
  bool long_run_ = false;
  unsigned seed_ = 0;
  std::string log_dir_;
  PipedChild writer_;
  PipedChild churn_;
};

TEST_F(PeerDepartureStress, ServiceWithLargeRepliesOutlivesCallersThatStallAndLeave) {
  const std::string service = rclcpp_test::unique("departure_big_reply");
  auto client = node_->create_client<Common>(service);
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node_);
  auto alive = [&] { return ProbeAnswered(exec, *client); };
  const Tally tally = Run({"service replies",
                           {DEPARTURE_PEER, "serve", service, std::to_string(2 << 20)},
                           {DEPARTURE_PEER, "churn_client", service},
                           6,
                           0,
                           alive});
  EXPECT_EQ(tally.hangs, 0);
  EXPECT_EQ(tally.rounds, rounds_);
  ExpectMostRoundsChurned(tally);
}

TEST_F(PeerDepartureStress, CameraWriterOutlivesShortLivedReadersThatStall) {
  const std::string topic = rclcpp_test::unique("departure_image_raw");
  std::atomic<int> arrived{0};
  auto viewer = node_->create_subscription<Image>(
      topic, rclcpp::QoS(1), [&arrived](const Image::ConstSharedPtr) { ++arrived; });
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node_);
  // Two images that arrive after the round: the camera still writes.
  auto alive = [&] { return TwoMoreArrive(exec, arrived); };
  const Tally tally = Run({"short-lived image readers",
                           {DEPARTURE_PEER, "camera", topic, "10"},
                           {DEPARTURE_PEER, "churn_reader", topic},
                           1,
                           150,
                           alive});
  EXPECT_EQ(tally.hangs, 0);
  EXPECT_EQ(tally.rounds, rounds_);
  ExpectMostRoundsChurned(tally);
}

// The same churn against writers of small samples, which Fast DDS 2.9
// deadlocks on as well once a stalled reader has lost some: callers of 4 KB
// replies and fresh heartbeat readers, side by side.
TEST_F(PeerDepartureStress, WritersOfSmallSamplesOutliveCallersAndReadersThatStall) {
  const std::string name = rclcpp_test::unique("departure_small");
  auto client = node_->create_client<Common>(name);
  std::atomic<int> beats{0};
  auto viewer = node_->create_subscription<Monitor>(
      name, rclcpp::QoS(10), [&beats](const Monitor::ConstSharedPtr) { ++beats; });
  rclcpp::executors::SingleThreadedExecutor exec;
  exec.add_node(node_);
  // A probe call answered and two beats that arrive after the round.
  auto alive = [&] { return ProbeAnswered(exec, *client) && TwoMoreArrive(exec, beats); };
  const Tally tally = Run({"small samples",
                           {DEPARTURE_PEER, "small", name, "500"},
                           {DEPARTURE_PEER, "churn_small", name},
                           3,
                           150,
                           alive});
  EXPECT_EQ(tally.hangs, 0);
  EXPECT_EQ(tally.rounds, rounds_);
  ExpectMostRoundsChurned(tally);
}

}  // namespace
