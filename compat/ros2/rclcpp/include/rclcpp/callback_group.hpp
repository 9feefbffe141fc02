#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/detail/executable.hpp"

namespace rclcpp {

enum class CallbackGroupType { MutuallyExclusive, Reentrant };

// Callbacks of a MutuallyExclusive group never run at the same time; those
// of a Reentrant group may run in parallel on a multi-threaded executor.
class CallbackGroup {
 public:
  using SharedPtr = std::shared_ptr<CallbackGroup>;
  using WeakPtr = std::weak_ptr<CallbackGroup>;

  explicit CallbackGroup(CallbackGroupType group_type,
                         bool automatically_add_to_executor_with_node = true);

  CallbackGroupType type() const { return type_; }
  bool automatically_add_to_executor_with_node() const { return auto_add_; }
  std::atomic_bool& get_associated_with_executor_atomic() { return associated_; }
  std::atomic_bool& can_be_taken_from() { return can_be_taken_from_; }

  // Executor side.
  void add_executable(const std::shared_ptr<detail::Executable>& executable);
  void collect_executables(std::vector<std::shared_ptr<detail::Executable>>& out);
  // Claims the group for one callback; false while a MutuallyExclusive
  // group runs another.
  bool try_enter();
  void leave();
  // Which executor serves the group (nullptr: none).
  std::atomic<const void*>& owner() { return owner_; }

 private:
  CallbackGroupType type_;
  bool auto_add_;
  std::atomic_bool associated_{false};
  std::atomic_bool can_be_taken_from_{true};
  std::atomic<const void*> owner_{nullptr};
  std::mutex mutex_;
  std::vector<std::weak_ptr<detail::Executable>> executables_;
};

}  // namespace rclcpp
