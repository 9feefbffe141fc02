// Collects the process logger's lines for one test's lifetime.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "logger/logger.h"

namespace tsp_test {

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Installs a sink on construction and removes it on destruction. Lines are
// matched without their number: "[ERROR] text".
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<LineSink>()) { Logger().sinks().push_back(sink_); }
  ~LogCapture() {
    auto& sinks = Logger().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Texts of the lines at a level ("ERROR", "WARN", "INFO").
  std::vector<std::string> At(const std::string& level) const {
    std::vector<std::string> out;
    const std::string tag = "[" + level + "] ";
    for (const auto& line : sink_->Lines()) {
      const auto pos = line.find(tag);
      if (pos != std::string::npos) out.push_back(line.substr(pos + tag.size()));
    }
    return out;
  }
  bool Has(const std::string& level, const std::string& text) const {
    const auto lines = At(level);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  bool HasPrefix(const std::string& level, const std::string& prefix) const {
    for (const auto& l : At(level)) {
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  void Clear() { sink_->Clear(); }

 private:
  static spdlog::logger& Logger() { return *quorvane::Logger::Instance("spdlog").logger; }
  std::shared_ptr<LineSink> sink_;
};

}  // namespace tsp_test
