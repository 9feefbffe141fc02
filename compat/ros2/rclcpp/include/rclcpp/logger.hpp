#pragma once
#include <memory>
#include <string>

namespace rclcpp {

// A named logger; the macros of rclcpp/logging.hpp write through it.
class Logger {
 public:
  enum class Level { Unset = 0, Debug = 10, Info = 20, Warn = 30, Error = 40, Fatal = 50 };

  const char* get_name() const { return name_ ? name_->c_str() : nullptr; }
  Logger get_child(const std::string& suffix) const;
  void set_level(Level level);

 private:
  friend Logger get_logger(const std::string& name);
  friend Logger get_node_logger_named(const std::string& name);
  std::shared_ptr<const std::string> name_;
};

Logger get_logger(const std::string& name);

namespace logging {
// Messages below the level are dropped: the logger's own level (set_level or
// "--log-level name:=LEVEL"), else the default from "--log-level LEVEL", else
// the process logger's level (SPDLOG_LEVEL).
bool enabled(const Logger& logger, Logger::Level level);
void set_default_level_from_string(const std::string& level);
// One line "[logger name]: message" through the process logger, FATAL at its
// ERROR level.
void log(const Logger& logger, Logger::Level level, const char* file, int line,
         const char* function, const std::string& message);
void log_printf(const Logger& logger, Logger::Level level, const char* file, int line,
                const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
}  // namespace logging

}  // namespace rclcpp
