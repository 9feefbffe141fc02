// Helpers of the arm model tests: captured log lines and streams, joint states.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <iostream>
#include <memory>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace arm_model_test {

// Collects the process logger's lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Texts of the ERROR lines, without number and level word, in order.
  std::vector<std::string> Errors() const;
  std::string FirstError() const;
  std::string All() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Collects what is written to one C++ stream (std::cout, std::cerr) while alive.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream)
      : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string Text() const { return text_.str(); }
  bool HasLine(const std::string& line) const;

 private:
  std::ostream& stream_;
  std::ostringstream text_;
  std::streambuf* old_;
};

sensor_msgs::msg::JointState MakeJointState(const std::vector<std::string>& names,
                                            const std::vector<double>& positions);

}  // namespace arm_model_test
