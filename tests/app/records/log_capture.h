// Collects the lines the process logger shows while the object lives.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

namespace records_test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Texts after the level word of every line of `level` ("WARN", "INFO", ...).
  std::vector<std::string> Texts(const std::string& level) const;
  // True when some line (any level) contains `part`.
  bool Contains(const std::string& part) const;

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace records_test
