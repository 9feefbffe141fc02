#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "logger/logger.h"
#include "rclcpp/logger.hpp"

namespace rclcpp {
namespace {

struct LevelTable {
  std::mutex mutex;
  // Set by "--log-level LEVEL"; unset: the process logger's level decides.
  std::optional<Logger::Level> default_level;
  std::map<std::string, Logger::Level> per_logger;
};

LevelTable& levels() {
  static LevelTable* t = new LevelTable();
  return *t;
}

// The process logger's levels: DEBUG 1, INFO 2, WARN 3, ERROR 4.
int process_level(Logger::Level level) {
  switch (level) {
    case Logger::Level::Debug:
      return quorvane::log_detail::kDebug;
    case Logger::Level::Info:
      return quorvane::log_detail::kInfo;
    case Logger::Level::Warn:
      return quorvane::log_detail::kWarn;
    default:
      return quorvane::log_detail::kError;
  }
}

}  // namespace

Logger get_logger(const std::string& name) {
  Logger l;
  l.name_ = std::make_shared<const std::string>(name);
  return l;
}

Logger Logger::get_child(const std::string& suffix) const {
  if (!name_) return *this;
  return get_logger(*name_ + "." + suffix);
}

void Logger::set_level(Level level) {
  if (!name_) return;
  auto& t = levels();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.per_logger[*name_] = level;
}

namespace logging {

bool enabled(const Logger& logger, Logger::Level level) {
  if (!logger.get_name()) return false;
  std::optional<Logger::Level> threshold;
  {
    auto& t = levels();
    std::lock_guard<std::mutex> lock(t.mutex);
    threshold = t.default_level;
    // The most specific configured ancestor ("a.b" for "a.b.c") decides.
    std::string name = logger.get_name();
    for (;;) {
      auto it = t.per_logger.find(name);
      if (it != t.per_logger.end() && it->second != Logger::Level::Unset) {
        threshold = it->second;
        break;
      }
      const auto dot = name.rfind('.');
      if (dot == std::string::npos) break;
      name.resize(dot);
    }
  }
  if (!threshold) return quorvane::log_detail::Enabled(process_level(level));
  return static_cast<int>(level) >= static_cast<int>(*threshold);
}

void set_default_level_from_string(const std::string& level) {
  // "--log-level LEVEL" or "--log-level name:=LEVEL".
  std::string name;
  std::string value = level;
  const auto pos = level.find(":=");
  if (pos != std::string::npos) {
    name = level.substr(0, pos);
    value = level.substr(pos + 2);
  }
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Logger::Level lv = Logger::Level::Info;
  if (value == "debug")
    lv = Logger::Level::Debug;
  else if (value == "info")
    lv = Logger::Level::Info;
  else if (value == "warn")
    lv = Logger::Level::Warn;
  else if (value == "error")
    lv = Logger::Level::Error;
  else if (value == "fatal")
    lv = Logger::Level::Fatal;
  else
    return;
  auto& t = levels();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (name.empty()) {
    t.default_level = lv;
  } else {
    t.per_logger[name] = lv;
  }
}

void log(const Logger& logger, Logger::Level level, const char* file, int line,
         const char* function, const std::string& message) {
  const char* name = logger.get_name() ? logger.get_name() : "";
  quorvane::log_detail::Emit(process_level(level), file, line, function,
                             fmt::format("[{}]: {}", name, message));
}

void log_printf(const Logger& logger, Logger::Level level, const char* file, int line,
                const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  log(logger, level, file, line, function, text);
}

}  // namespace logging
}  // namespace rclcpp
