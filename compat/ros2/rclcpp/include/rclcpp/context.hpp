#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/init_options.hpp"

namespace rclcpp {

namespace detail {
class DdsParticipant;
}

class ContextAlreadyInitialized : public std::runtime_error {
 public:
  ContextAlreadyInitialized() : std::runtime_error("context is already initialized") {}
};

// The state of one initialisation of the client library: its command-line
// arguments, its DDS participant and its shut-down state.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using SharedPtr = std::shared_ptr<Context>;
  using OnShutdownCallback = std::function<void()>;

  Context() = default;
  virtual ~Context();

  // Throws ContextAlreadyInitialized when valid, and
  // exceptions::RCLInvalidROSArgsError on malformed ROS arguments.
  void init(int argc, char const* const* argv, const InitOptions& init_options = InitOptions());
  bool is_valid() const;
  const std::vector<std::string>& get_init_args() const { return init_args_; }
  const InitOptions& get_init_options() const { return init_options_; }
  size_t get_domain_id() const { return domain_id_; }
  std::string shutdown_reason() const;
  bool shutdown(const std::string& reason);
  OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  // Sleeps, returning early (false) when the context shuts down.
  bool sleep_for(const std::chrono::nanoseconds& nanoseconds);

  // The parsed global ROS arguments of init().
  const detail::ParsedArguments& global_arguments() const { return global_args_; }
  // The DDS participant, created on first use. Throws when the context is
  // not valid.
  std::shared_ptr<detail::DdsParticipant> participant();

 private:
  mutable std::mutex mutex_;
  bool valid_ = false;
  std::string shutdown_reason_;
  std::vector<std::string> init_args_;
  InitOptions init_options_;
  detail::ParsedArguments global_args_;
  size_t domain_id_ = 0;
  bool localhost_only_ = true;
  std::shared_ptr<detail::DdsParticipant> participant_;
  std::vector<OnShutdownCallback> on_shutdown_;
};

namespace contexts {
Context::SharedPtr get_global_default_context();
}

}  // namespace rclcpp
