#include "test_support.h"

#include <algorithm>

#include "logger/logger.h"

namespace arm_model_test {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_, true)) {
  sink_->set_pattern("%v");
  quorvane::Logger::Instance("spdlog").logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = quorvane::Logger::Instance("spdlog").logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::Errors() const {
  static const std::string kLevel = "[ERROR] ";
  std::vector<std::string> errors;
  std::istringstream lines(text_.str());
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(kLevel);
    if (at != std::string::npos) errors.push_back(line.substr(at + kLevel.size()));
  }
  return errors;
}

std::string LogCapture::FirstError() const {
  const std::vector<std::string> errors = Errors();
  return errors.empty() ? std::string() : errors.front();
}

bool StreamCapture::HasLine(const std::string& line) const {
  std::istringstream lines(text_.str());
  for (std::string got; std::getline(lines, got);) {
    if (got == line) return true;
  }
  return false;
}

sensor_msgs::msg::JointState MakeJointState(const std::vector<std::string>& names,
                                            const std::vector<double>& positions) {
  sensor_msgs::msg::JointState state;
  state.name = names;
  state.position = positions;
  return state;
}

}  // namespace arm_model_test
