#include "log_capture.h"

#include <algorithm>

#include "logger/logger.h"

namespace records_test {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
  sink_->set_pattern("%v");
  quorvane::Logger::Instance("app_records_test").logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = quorvane::Logger::Instance("app_records_test").logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::Texts(const std::string& level) const {
  std::vector<std::string> texts;
  std::istringstream lines(stream_.str());
  const std::string mark = "[" + level + "] ";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(mark);
    if (at != std::string::npos) texts.push_back(line.substr(at + mark.size()));
  }
  return texts;
}

bool LogCapture::Contains(const std::string& part) const {
  return stream_.str().find(part) != std::string::npos;
}

}  // namespace records_test
