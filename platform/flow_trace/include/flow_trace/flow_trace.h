// Follows each service request as a flow of named steps and logs whether the
// flow ran through. Purely diagnostic: no call can fail or throw at its caller.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rclcpp {
class Node;
}

namespace quorvane::trace {

class FlowTrace {
 public:
  static FlowTrace& GetInstance();

  // Reads the workflow file: a YAML map "flows" from flow id to the list of
  // its step names in order. A missing or broken file is logged and leaves
  // every flow undeclared; traces of undeclared flows are still logged.
  void Init(const std::string& workflow_path, const std::shared_ptr<rclcpp::Node>& node) noexcept;

  // Starts a new run of the flow: forgets the steps of the previous run.
  void ResetFlow(const std::string& flow) noexcept;
  // Records one step of the current run.
  void Trace(const std::string& flow, const std::string& step, bool ok) noexcept;
  // True when every declared step of the flow passed in this run, in order,
  // and no step failed; for an undeclared flow, when no step failed.
  bool CheckFlow(const std::string& flow) noexcept;

  // The declared steps of a flow (empty when undeclared).
  std::vector<std::string> DeclaredSteps(const std::string& flow) const noexcept;

  FlowTrace(const FlowTrace&) = delete;
  FlowTrace& operator=(const FlowTrace&) = delete;

 private:
  FlowTrace() = default;

  struct Step {
    std::string name;
    bool ok;
  };

  mutable std::mutex mutex_;
  std::weak_ptr<rclcpp::Node> node_;
  std::map<std::string, std::vector<std::string>> declared_;
  std::map<std::string, std::vector<Step>> runs_;
};

}  // namespace quorvane::trace
