// Collects the process logger's lines while it lives, for tests that check
// what was logged.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "logger/logger.h"

namespace flexlid_test {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%v");
    auto& logger = quorvane::Logger::Instance("spdlog");
    saved_level_ = logger.level;
    logger.level = 1;  // debug lines too
    logger.logger->set_level(spdlog::level::debug);
    logger.logger->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& logger = quorvane::Logger::Instance("spdlog");
    auto& sinks = logger.logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger.level = saved_level_;
    logger.logger->set_level(static_cast<spdlog::level::level_enum>(saved_level_));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() {
    sink_->flush();
    return stream_.str();
  }
  bool Has(const std::string& part) { return Text().find(part) != std::string::npos; }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  int saved_level_ = 2;
};

}  // namespace flexlid_test
