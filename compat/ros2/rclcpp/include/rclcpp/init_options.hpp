#pragma once
#include <cstddef>

namespace rclcpp {

class InitOptions {
 public:
  InitOptions() = default;
  bool shutdown_on_signal = true;
  bool auto_initialize_logging() const { return auto_logging_; }
  InitOptions& auto_initialize_logging(bool v) {
    auto_logging_ = v;
    return *this;
  }
  // The domain from ROS_DOMAIN_ID (0 when unset) unless set here.
  InitOptions& set_domain_id(size_t domain_id) {
    domain_id_ = domain_id;
    use_default_ = false;
    return *this;
  }
  InitOptions& use_default_domain_id() {
    use_default_ = true;
    return *this;
  }
  bool uses_default_domain_id() const { return use_default_; }
  size_t get_domain_id() const { return domain_id_; }

 private:
  bool auto_logging_ = true;
  bool use_default_ = true;
  size_t domain_id_ = 0;
};

enum class SignalHandlerOptions { All, SigInt, SigTerm, None };

}  // namespace rclcpp
