// Process-wide logger: one instance per process, shared by the program and by
// every shared library loaded into it.
//
// Line format: a 3-wide message number (the 7 low bits of an 8-bit counter
// that only visible lines advance), the level word in brackets, then the text.
// Outputs are chosen once from SPDLOG_STDOUT, SPDLOG_SYSTEMD and SPDLOG_LEVEL.
//
// Two call forms per level:
//   LOG_INFO("Read %s Failed.", name.c_str());   // printf form, 1000-byte buffer
//   LOG_INFO_FMT("command: {}", text);           // brace (fmt) form
// Never pass text that came from elsewhere as the format: LOG_INFO("%s", s).
//
// A program may set `text_filter` to rewrite every line's text before it is
// written (perception_main masks credentials there); unset, lines are written
// as built. A printf-form text is cut after the filter has read it whole.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/systemd_sink.h>
#include <spdlog/spdlog.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Default visibility on the class gives the function-local instance and its
// initialisation guard default visibility too, so every copy of Instance() in
// a process (program and libraries) binds to the program's one instance.
class __attribute__((visibility("default"))) Logger {
 public:
  static Logger& Instance(const std::string& name) {
    static Logger instance(name);
    return instance;
  }

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  using TextFilter = std::string (*)(const std::string& text);

  std::shared_ptr<spdlog::logger> logger;
  std::atomic<std::uint8_t> counter{0};
  std::int32_t level = 2;
  std::atomic<TextFilter> text_filter{nullptr};

 private:
  explicit Logger(const std::string& name) {
    try {
      std::vector<spdlog::sink_ptr> sinks;
      if (ReadSwitch("SPDLOG_STDOUT", true)) {
        sinks.push_back(
            std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
      }
      if (ReadSwitch("SPDLOG_SYSTEMD", false)) {
        sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>("", false));
      }
      logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
      level = ReadLevel();
      logger->set_level(static_cast<spdlog::level::level_enum>(level));
      logger->set_pattern("%v", spdlog::pattern_time_type::local);
    } catch (...) {
      // Set-up errors end construction quietly; what was set up stays.
    }
  }

  // "true"/"false" exactly; anything else falls back to the default.
  static bool ReadSwitch(const char* variable, bool fallback) {
    const char* fallback_word = fallback ? "true" : "false";
    const char* value = std::getenv(variable);
    if (value == nullptr) {
      std::cout << "environment variable " << variable << " is not set, and set " << fallback_word
                << std::endl;
      return fallback;
    }
    const std::string_view text(value);
    if (text == "true") return true;
    if (text == "false") return false;
    std::cout << "environment variable " << variable << " is invalid, and set " << fallback_word
              << std::endl;
    return fallback;
  }

  static std::int32_t ReadLevel() {
    static constexpr const char* kNames[] = {"trace",   "debug", "info",
                                             "warning", "error", "critical"};
    const char* value = std::getenv("SPDLOG_LEVEL");
    if (value == nullptr) {
      std::cout << "environment variable SPDLOG_LEVEL is not set, and set default level"
                << std::endl;
      return 2;
    }
    const std::string_view text(value);
    for (std::int32_t i = 0; i < 6; ++i) {
      if (text == kNames[i]) return i;
    }
    std::cout << "environment variable SPDLOG_LEVEL is invalid, and set default level" << std::endl;
    return 2;
  }
};

namespace log_detail {

constexpr int kDebug = 1;
constexpr int kInfo = 2;
constexpr int kWarn = 3;
constexpr int kError = 4;

inline const char* LevelWord(int level) {
  switch (level) {
    case kDebug:
      return "DEBUG";
    case kInfo:
      return "INFO";
    case kWarn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// True when a line at this level is shown; such a line takes a number.
inline bool Enabled(int level) { return Logger::Instance("spdlog").level <= level; }

// Numbers the line, prefixes it and hands it to the sinks. A filter rewrites
// the text first; a text longer than `cut` is cut after the filter, so that
// no cut can leave part of a value the filter would have hidden.
inline void Emit(int level, const char* file, int line, const char* func, std::string_view text,
                 std::size_t cut = std::string_view::npos) {
  Logger& instance = Logger::Instance("spdlog");
  std::shared_ptr<spdlog::logger> backend = instance.logger;
  if (instance.level > level) return;
  const unsigned number = static_cast<std::uint8_t>(instance.counter.fetch_add(1) + 1) & 0x7fu;
  if (!backend) return;
  std::string filtered;
  if (const Logger::TextFilter filter = instance.text_filter.load()) {
    filtered = filter(std::string(text));
    text = filtered;
  }
  text = text.substr(0, cut);
  fmt::memory_buffer message;
  fmt::format_to(std::back_inserter(message), "{0:3d} [{1}] ", number, LevelWord(level));
  message.append(text.data(), text.data() + text.size());
  backend->log(spdlog::source_loc{file, line, func}, static_cast<spdlog::level::level_enum>(level),
               spdlog::string_view_t(message.data(), message.size()));
}

// The printf form: formatted into a fixed 1000-byte buffer and cut after 999
// characters. Only a longer text that a filter must read whole is formatted
// once more, on the heap.
__attribute__((format(printf, 5, 6))) inline void EmitPrintf(int level, const char* file, int line,
                                                             const char* func, const char* format,
                                                             ...) {
  constexpr std::size_t kBuffer = 1000;
  char buffer[kBuffer];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, kBuffer, format, args);
  va_end(args);
  if (length < 0) buffer[0] = '\0';
  if (length >= static_cast<int>(kBuffer) &&
      Logger::Instance("spdlog").text_filter.load() != nullptr) {
    std::string whole(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(whole.data(), whole.size(), format, again);
    whole.pop_back();
    va_end(again);
    Emit(level, file, line, func, whole, kBuffer - 1);
    return;
  }
  va_end(again);
  Emit(level, file, line, func, std::string_view(buffer));
}

}  // namespace log_detail
}  // namespace quorvane

// <syslog.h> (pulled in by the journal sink) defines LOG_DEBUG and LOG_INFO
// as priority numbers; the journal sink has already used them above.
#undef LOG_DEBUG
#undef LOG_INFO

// printf form: formatted into a fixed 1000-byte buffer (longer text is cut
// after 999 characters). Suppressed levels skip the formatting.
#define QUORVANE_LOG_PRINTF_(lvl, ...)                                                    \
  do {                                                                                    \
    if (::quorvane::log_detail::Enabled(lvl)) {                                           \
      ::quorvane::log_detail::EmitPrintf(lvl, __FILE__, __LINE__, __func__, __VA_ARGS__); \
    }                                                                                     \
  } while (0)

// brace form: the format must be a literal, checked at compile time by fmt.
#define QUORVANE_LOG_FMT_(lvl, ...)                                                                \
  do {                                                                                             \
    if (::quorvane::log_detail::Enabled(lvl)) {                                                    \
      ::quorvane::log_detail::Emit(lvl, __FILE__, __LINE__, __func__, ::fmt::format(__VA_ARGS__)); \
    }                                                                                              \
  } while (0)

#define LOG_DEBUG(...) QUORVANE_LOG_PRINTF_(::quorvane::log_detail::kDebug, __VA_ARGS__)
#define LOG_INFO(...) QUORVANE_LOG_PRINTF_(::quorvane::log_detail::kInfo, __VA_ARGS__)
#define LOG_WARN(...) QUORVANE_LOG_PRINTF_(::quorvane::log_detail::kWarn, __VA_ARGS__)
#define LOG_ERROR(...) QUORVANE_LOG_PRINTF_(::quorvane::log_detail::kError, __VA_ARGS__)

#define LOG_DEBUG_FMT(...) QUORVANE_LOG_FMT_(::quorvane::log_detail::kDebug, __VA_ARGS__)
#define LOG_INFO_FMT(...) QUORVANE_LOG_FMT_(::quorvane::log_detail::kInfo, __VA_ARGS__)
#define LOG_WARN_FMT(...) QUORVANE_LOG_FMT_(::quorvane::log_detail::kWarn, __VA_ARGS__)
#define LOG_ERROR_FMT(...) QUORVANE_LOG_FMT_(::quorvane::log_detail::kError, __VA_ARGS__)
