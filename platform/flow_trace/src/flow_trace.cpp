#include "flow_trace/flow_trace.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <filesystem>

#include "logger/logger.h"
#include "utils/credential_mask.h"

namespace quorvane::trace {
namespace {

std::string JoinSteps(const std::vector<std::string>& steps) {
  std::string s;
  for (const auto& step : steps) {
    if (!s.empty()) s += ", ";
    s += step;
  }
  return s;
}

// The workflow path as a log line may show it: it comes from a parameter of
// the program and may hold a login or a token, which the program's masker
// (bound when the library is loaded) hides.
std::string Shown(const std::string& text) {
  return nuvexia::perception::utils::MaskCredentials(text);
}

}  // namespace

FlowTrace& FlowTrace::GetInstance() {
  static FlowTrace instance;
  return instance;
}

void FlowTrace::Init(const std::string& workflow_path,
                     const std::shared_ptr<rclcpp::Node>& node) noexcept {
  try {
    std::map<std::string, std::vector<std::string>> declared;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(workflow_path, ec)) {
      // Also keeps directories away from yaml-cpp, which leaks on them.
      LOG_WARN("flow trace: workflow file %s is not a readable file", Shown(workflow_path).c_str());
    } else {
      try {
        YAML::Node doc = YAML::LoadFile(workflow_path);
        YAML::Node flows = doc["flows"];
        if (flows && flows.IsMap()) {
          for (const auto& entry : flows) {
            declared[entry.first.as<std::string>()] = entry.second.as<std::vector<std::string>>();
          }
        } else {
          LOG_WARN("flow trace: workflow file %s holds no map \"flows\"",
                   Shown(workflow_path).c_str());
        }
      } catch (const std::exception& e) {
        declared.clear();
        LOG_WARN("flow trace: workflow file %s not read: %s", Shown(workflow_path).c_str(),
                 Shown(e.what()).c_str());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    node_ = node;
    declared_ = std::move(declared);
    runs_.clear();
    LOG_INFO("flow trace: %zu flows declared", declared_.size());
  } catch (...) {
  }
}

void FlowTrace::ResetFlow(const std::string& flow) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_[flow].clear();
    LOG_DEBUG("flow trace: %s reset", flow.c_str());
  } catch (...) {
  }
}

void FlowTrace::Trace(const std::string& flow, const std::string& step, bool ok) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_[flow].push_back({step, ok});
    if (ok) {
      LOG_DEBUG("flow trace: %s step %s passed", flow.c_str(), step.c_str());
    } else {
      LOG_WARN("flow trace: %s step %s failed", flow.c_str(), step.c_str());
    }
  } catch (...) {
  }
}

bool FlowTrace::CheckFlow(const std::string& flow) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Step>& run = runs_[flow];
    std::vector<std::string> passed;
    bool any_failed = false;
    for (const auto& s : run) {
      if (s.ok) {
        passed.push_back(s.name);
      } else {
        any_failed = true;
      }
    }
    bool complete = !any_failed;
    auto it = declared_.find(flow);
    if (it != declared_.end()) complete = complete && passed == it->second;
    if (complete) {
      LOG_INFO("flow trace: %s completed (%s)", flow.c_str(), JoinSteps(passed).c_str());
    } else if (it != declared_.end()) {
      LOG_WARN("flow trace: %s incomplete, passed (%s), expected (%s)", flow.c_str(),
               JoinSteps(passed).c_str(), JoinSteps(it->second).c_str());
    } else {
      LOG_WARN("flow trace: %s incomplete, passed (%s)", flow.c_str(), JoinSteps(passed).c_str());
    }
    return complete;
  } catch (...) {
    return false;
  }
}

std::vector<std::string> FlowTrace::DeclaredSteps(const std::string& flow) const noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = declared_.find(flow);
    return it == declared_.end() ? std::vector<std::string>{} : it->second;
  } catch (...) {
    return {};
  }
}

}  // namespace quorvane::trace
