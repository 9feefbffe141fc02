#include <algorithm>
#include <stdexcept>
#include <thread>

#include "rclcpp/detail/wake.hpp"
#include "rclcpp/executor.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp {

Executor::Executor(const ExecutorOptions& options)
    : context_(options.context ? options.context : contexts::get_global_default_context()) {}

Executor::~Executor() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : nodes_) {
    if (auto node = w.lock()) {
      node->for_each_callback_group([this](const CallbackGroup::SharedPtr& g) {
        const void* self = this;
        g->owner().compare_exchange_strong(self, nullptr);
      });
      node->get_associated_with_executor_atomic() = false;
    }
  }
  for (auto& w : groups_) {
    if (auto g = w.lock()) {
      const void* self = this;
      g->owner().compare_exchange_strong(self, nullptr);
      g->get_associated_with_executor_atomic() = false;
    }
  }
}

void Executor::add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool) {
  if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error(std::string("Node '") + node_ptr->get_fully_qualified_name() +
                             "' has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(node_ptr);
  }
  detail::wake_all();
}

void Executor::add_node(std::shared_ptr<Node> node_ptr, bool notify) {
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(nodes_.begin(), nodes_.end(),
                         [&](const auto& w) { return w.lock() == node_ptr; });
  if (it == nodes_.end()) {
    throw std::runtime_error("Node needs to be associated with this executor.");
  }
  nodes_.erase(it);
  node_ptr->for_each_callback_group([this](const CallbackGroup::SharedPtr& g) {
    const void* self = this;
    g->owner().compare_exchange_strong(self, nullptr);
  });
  node_ptr->get_associated_with_executor_atomic() = false;
}

void Executor::remove_node(std::shared_ptr<Node> node_ptr, bool notify) {
  remove_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::add_callback_group(CallbackGroup::SharedPtr group_ptr,
                                  node_interfaces::NodeBaseInterface::SharedPtr, bool) {
  const void* none = nullptr;
  if (!group_ptr->owner().compare_exchange_strong(none, this) ||
      group_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Callback group has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(group_ptr);
  }
  detail::wake_all();
}

void Executor::remove_callback_group(CallbackGroup::SharedPtr group_ptr, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(groups_.begin(), groups_.end(),
                         [&](const auto& w) { return w.lock() == group_ptr; });
  if (it == groups_.end()) {
    throw std::runtime_error("Callback group needs to be associated with this executor.");
  }
  groups_.erase(it);
  const void* self = this;
  group_ptr->owner().compare_exchange_strong(self, nullptr);
  group_ptr->get_associated_with_executor_atomic() = false;
}

bool Executor::claim(const CallbackGroup::SharedPtr& group) {
  const void* current = group->owner().load();
  if (current == this) return true;
  if (current != nullptr) return false;
  if (group->owner().compare_exchange_strong(current, this)) {
    group->get_associated_with_executor_atomic() = true;
    return true;
  }
  return false;
}

void Executor::collect(std::vector<Work>& out,
                       std::optional<std::chrono::steady_clock::time_point>&) {
  std::vector<node_interfaces::NodeBaseInterface::SharedPtr> nodes;
  std::vector<CallbackGroup::SharedPtr> groups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : nodes_) {
      if (auto n = w.lock()) nodes.push_back(std::move(n));
    }
    for (auto& w : groups_) {
      if (auto g = w.lock()) groups.push_back(std::move(g));
    }
  }
  std::vector<std::shared_ptr<detail::Executable>> executables;
  auto take_group = [&](const CallbackGroup::SharedPtr& g) {
    executables.clear();
    g->collect_executables(executables);
    for (auto& e : executables) out.push_back(Work{g, std::move(e)});
  };
  for (auto& n : nodes) {
    n->for_each_callback_group([&](const CallbackGroup::SharedPtr& g) {
      if (g->automatically_add_to_executor_with_node() && claim(g)) take_group(g);
    });
  }
  for (auto& g : groups) take_group(g);
}

bool Executor::run_one(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::vector<Work> work;
  // One thread of a multi-threaded executor looks for work and waits at a
  // time; the others queue here instead of all waking on every event.
  std::unique_lock<std::mutex> wait_lock(wait_mutex_);
  for (;;) {
    // The generation is read before the checks, so a cancel or an event that
    // comes after them still ends the wait below.
    const uint64_t seen = detail::wake_generation();
    if (!keep_spinning()) break;
    work.clear();
    std::optional<std::chrono::steady_clock::time_point> next_timer;
    collect(work, next_timer);
    const size_t n = work.size();
    // Start the scan at a different place each time so that one busy
    // entity cannot starve the others.
    const size_t start = n ? rotation_.fetch_add(1) % n : 0;
    for (size_t k = 0; k < n; ++k) {
      Work& w = work[(start + k) % n];
      if (!w.executable->is_ready()) {
        if (auto d = w.executable->next_deadline(); d && (!next_timer || *d < *next_timer)) {
          next_timer = d;
        }
        continue;
      }
      // A busy MutuallyExclusive group wakes everyone when it is released.
      if (!w.group->try_enter()) continue;
      wait_lock.unlock();
      bool did = false;
      try {
        did = w.executable->execute();
      } catch (const std::exception& e) {
        did = true;
        RCLCPP_ERROR(get_logger("rclcpp"), "a callback threw an exception: %s", e.what());
      } catch (...) {
        did = true;
        RCLCPP_ERROR(get_logger("rclcpp"), "a callback threw an unknown exception");
      }
      w.group->leave();
      if (did) return true;
      wait_lock.lock();
    }
    work.clear();
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
    auto wake_at = deadline;
    if (next_timer && (!wake_at || *next_timer < *wake_at)) wake_at = next_timer;
    detail::wait_for_wake(seen, wake_at);
  }
  return false;
}

Executor::SpinGuard::SpinGuard(Executor& e) : e_(e) {
  if (e_.spinning_.exchange(true)) {
    throw std::runtime_error("spin() called while already spinning");
  }
}

// A cancel is used up by the spin it ends, or by the one it keeps from
// starting: a thread that cancels a spin started on another thread must not
// lose the cancel because that spin had not begun yet.
Executor::SpinGuard::~SpinGuard() {
  e_.cancel_requested_ = false;
  e_.spinning_ = false;
}

void Executor::spin_once(std::chrono::nanoseconds timeout) {
  SpinGuard guard(*this);
  if (timeout < std::chrono::nanoseconds::zero()) {
    run_one(std::nullopt);
  } else {
    run_one(std::chrono::steady_clock::now() + timeout);
  }
}

void Executor::spin_some(std::chrono::nanoseconds max_duration) {
  SpinGuard guard(*this);
  const auto start = std::chrono::steady_clock::now();
  while (keep_spinning()) {
    if (max_duration > std::chrono::nanoseconds::zero() &&
        std::chrono::steady_clock::now() - start >= max_duration) {
      break;
    }
    if (!run_one(std::chrono::steady_clock::now())) break;
  }
}

void Executor::spin_all(std::chrono::nanoseconds max_duration) {
  if (max_duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  }
  spin_some(max_duration);
}

void Executor::spin_node_once(std::shared_ptr<Node> node, std::chrono::nanoseconds timeout) {
  add_node(node, false);
  try {
    spin_once(timeout);
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(std::shared_ptr<Node> node) {
  add_node(node, false);
  try {
    spin_some();
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::cancel() {
  cancel_requested_ = true;
  detail::wake_all();
}

namespace executors {

void SingleThreadedExecutor::spin() {
  SpinGuard guard(*this);
  while (keep_spinning()) {
    run_one(std::nullopt);
  }
}

MultiThreadedExecutor::MultiThreadedExecutor(const ExecutorOptions& options,
                                             size_t number_of_threads, bool,
                                             std::chrono::nanoseconds)
    : Executor(options),
      number_of_threads_(number_of_threads
                             ? number_of_threads
                             : std::max<size_t>(2, std::thread::hardware_concurrency())) {}

void MultiThreadedExecutor::spin() {
  SpinGuard guard(*this);
  std::vector<std::thread> threads;
  auto loop = [this] {
    while (keep_spinning()) {
      run_one(std::nullopt);
    }
  };
  for (size_t i = 1; i < number_of_threads_; ++i) {
    threads.emplace_back(loop);
  }
  loop();
  for (auto& t : threads) t.join();
}

}  // namespace executors

void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr) {
  ExecutorOptions options;
  options.context = node_ptr->get_context();
  executors::SingleThreadedExecutor exec(options);
  exec.add_node(node_ptr);
  exec.spin();
  exec.remove_node(node_ptr);
}

void spin(std::shared_ptr<Node> node_ptr) { spin(node_ptr->get_node_base_interface()); }

void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr) {
  ExecutorOptions options;
  options.context = node_ptr->get_context();
  executors::SingleThreadedExecutor exec(options);
  exec.add_node(node_ptr);
  exec.spin_some();
  exec.remove_node(node_ptr);
}

void spin_some(std::shared_ptr<Node> node_ptr) { spin_some(node_ptr->get_node_base_interface()); }

}  // namespace rclcpp
