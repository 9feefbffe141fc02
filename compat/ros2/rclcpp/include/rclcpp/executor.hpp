#pragma once
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp {

struct ExecutorOptions {
  Context::SharedPtr context = contexts::get_global_default_context();
  size_t max_conditions = 0;
};

// Runs the ready callbacks of the nodes and callback groups added to it.
// A callback group is served by at most one executor at a time.
class Executor {
 public:
  using SharedPtr = std::shared_ptr<Executor>;

  explicit Executor(const ExecutorOptions& options = ExecutorOptions());
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  virtual void spin() = 0;

  void add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  void add_node(std::shared_ptr<Node> node_ptr, bool notify = true);
  void remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  void remove_node(std::shared_ptr<Node> node_ptr, bool notify = true);
  void add_callback_group(CallbackGroup::SharedPtr group_ptr,
                          node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                          bool notify = true);
  void remove_callback_group(CallbackGroup::SharedPtr group_ptr, bool notify = true);

  // Runs at most one ready callback, waiting up to `timeout` (negative: for
  // ever) for one.
  void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  // Runs what is ready now, without waiting (max_duration 0: no limit).
  void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  // Runs until nothing is ready or max_duration has passed.
  void spin_all(std::chrono::nanoseconds max_duration);
  void spin_node_once(std::shared_ptr<Node> node,
                      std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  void spin_node_some(std::shared_ptr<Node> node);

  template <class FutureT, class TimeRepT = int64_t, class TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(
      const FutureT& future,
      std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      return FutureReturnCode::SUCCESS;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool forever = timeout < std::chrono::duration<TimeRepT, TimeT>::zero();
    const auto end =
        forever ? start : start + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    SpinGuard guard(*this);
    while (context_->is_valid() && !cancel_requested_) {
      // Short slices, so that a future completed on another thread is seen.
      auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
      if (!forever && end < slice) slice = end;
      run_one(slice);
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      if (!forever && std::chrono::steady_clock::now() >= end) return FutureReturnCode::TIMEOUT;
    }
    return FutureReturnCode::INTERRUPTED;
  }

  void cancel();
  bool is_spinning() const { return spinning_.load(); }

 protected:
  // Marks the executor as spinning for one spin call (throws if it already is).
  class SpinGuard {
   public:
    explicit SpinGuard(Executor& e);
    ~SpinGuard();

   private:
    Executor& e_;
  };

  // Runs one ready callback; waits for one until `deadline` (nullopt: no
  // limit). False when none ran (timeout, cancel or shutdown).
  bool run_one(std::optional<std::chrono::steady_clock::time_point> deadline);
  bool keep_spinning() const { return context_->is_valid() && !cancel_requested_.load(); }

  Context::SharedPtr context_;
  std::atomic_bool spinning_{false};
  std::atomic_bool cancel_requested_{false};

 private:
  struct Work {
    CallbackGroup::SharedPtr group;
    std::shared_ptr<detail::Executable> executable;
  };
  void collect(std::vector<Work>& out,
               std::optional<std::chrono::steady_clock::time_point>& next_timer);
  bool claim(const CallbackGroup::SharedPtr& group);

  std::mutex mutex_;
  std::mutex wait_mutex_;
  std::vector<node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
  std::vector<CallbackGroup::WeakPtr> groups_;
  std::atomic<size_t> rotation_{0};
};

namespace executors {

class SingleThreadedExecutor : public Executor {
 public:
  using SharedPtr = std::shared_ptr<SingleThreadedExecutor>;
  explicit SingleThreadedExecutor(const ExecutorOptions& options = ExecutorOptions())
      : Executor(options) {}
  void spin() override;
};

class MultiThreadedExecutor : public Executor {
 public:
  using SharedPtr = std::shared_ptr<MultiThreadedExecutor>;
  // number_of_threads 0: one per hardware thread (at least two).
  explicit MultiThreadedExecutor(const ExecutorOptions& options = ExecutorOptions(),
                                 size_t number_of_threads = 0, bool yield_before_execute = false,
                                 std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  void spin() override;
  size_t get_number_of_threads() const { return number_of_threads_; }

 private:
  size_t number_of_threads_;
};

}  // namespace executors

// Spin a node in a fresh single-threaded executor of the global context.
void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
void spin(std::shared_ptr<Node> node_ptr);
void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
void spin_some(std::shared_ptr<Node> node_ptr);

template <class FutureT, class TimeRepT = int64_t, class TimeT = std::milli>
FutureReturnCode spin_until_future_complete(
    std::shared_ptr<Node> node_ptr, const FutureT& future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
  ExecutorOptions options;
  options.context = node_ptr->get_node_base_interface()->get_context();
  executors::SingleThreadedExecutor executor(options);
  executor.add_node(node_ptr);
  return executor.spin_until_future_complete(future, timeout);
}

}  // namespace rclcpp
