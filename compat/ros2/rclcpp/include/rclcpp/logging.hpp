// Log macros as in rclcpp: RCLCPP_<LEVEL>(logger, "printf format", ...), and
// for each level the _STREAM form (logger, stream << expression), _ONCE,
// _THROTTLE(logger, clock, period_ms, ...) and their _STREAM_ONCE and
// _STREAM_THROTTLE mixes. Lines go to the process logger with every other
// line of the process (numbered, to standard output and/or the journal,
// filtered by SPDLOG_LEVEL unless --log-level or Logger::set_level chose a
// level for the client library's loggers).
#pragma once
#include <atomic>
#include <cstdint>
#include <sstream>

#include "rclcpp/clock.hpp"
#include "rclcpp/logger.hpp"

#define RCLCPP_LOG_IMPL_(level, logger, ...)                                             \
  do {                                                                                   \
    const ::rclcpp::Logger& rclcpp_logger_ = (logger);                                   \
    if (::rclcpp::logging::enabled(rclcpp_logger_, level)) {                             \
      ::rclcpp::logging::log_printf(rclcpp_logger_, level, __FILE__, __LINE__, __func__, \
                                    __VA_ARGS__);                                        \
    }                                                                                    \
  } while (0)

#define RCLCPP_LOG_STREAM_IMPL_(level, logger, stream_arg)                        \
  do {                                                                            \
    const ::rclcpp::Logger& rclcpp_logger_ = (logger);                            \
    if (::rclcpp::logging::enabled(rclcpp_logger_, level)) {                      \
      std::stringstream rclcpp_ss_;                                               \
      rclcpp_ss_ << stream_arg;                                                   \
      ::rclcpp::logging::log(rclcpp_logger_, level, __FILE__, __LINE__, __func__, \
                             rclcpp_ss_.str());                                   \
    }                                                                             \
  } while (0)

// The first pass through the call site logs; later passes do not.
#define RCLCPP_ONCE_GATE_(...)                   \
  do {                                           \
    static std::atomic_bool rclcpp_once_{false}; \
    if (!rclcpp_once_.exchange(true)) {          \
      __VA_ARGS__;                               \
    }                                            \
  } while (0)

// Logs when at least period_ms have passed on `clock` since the call site
// last logged (the first pass always logs).
#define RCLCPP_THROTTLE_GATE_(clock, duration_ms, ...)                                 \
  do {                                                                                 \
    static std::atomic<int64_t> rclcpp_last_{-1};                                      \
    const int64_t rclcpp_now_ = (clock).now().nanoseconds();                           \
    int64_t rclcpp_prev_ = rclcpp_last_.load();                                        \
    if (rclcpp_prev_ < 0 ||                                                            \
        rclcpp_now_ - rclcpp_prev_ >= static_cast<int64_t>(duration_ms) * 1000000LL) { \
      if (rclcpp_last_.compare_exchange_strong(rclcpp_prev_, rclcpp_now_)) {           \
        __VA_ARGS__;                                                                   \
      }                                                                                \
    }                                                                                  \
  } while (0)

#define RCLCPP_LEVEL_DEBUG_ ::rclcpp::Logger::Level::Debug
#define RCLCPP_LEVEL_INFO_ ::rclcpp::Logger::Level::Info
#define RCLCPP_LEVEL_WARN_ ::rclcpp::Logger::Level::Warn
#define RCLCPP_LEVEL_ERROR_ ::rclcpp::Logger::Level::Error
#define RCLCPP_LEVEL_FATAL_ ::rclcpp::Logger::Level::Fatal

#define RCLCPP_DEBUG(logger, ...) RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_DEBUG_, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_INFO_, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_WARN_, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_ERROR_, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_FATAL_, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_DEBUG_, logger, s)
#define RCLCPP_INFO_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_INFO_, logger, s)
#define RCLCPP_WARN_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_WARN_, logger, s)
#define RCLCPP_ERROR_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_ERROR_, logger, s)
#define RCLCPP_FATAL_STREAM(logger, s) RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_FATAL_, logger, s)

#define RCLCPP_DEBUG_ONCE(logger, ...) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_DEBUG_, logger, __VA_ARGS__))
#define RCLCPP_INFO_ONCE(logger, ...) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_INFO_, logger, __VA_ARGS__))
#define RCLCPP_WARN_ONCE(logger, ...) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_WARN_, logger, __VA_ARGS__))
#define RCLCPP_ERROR_ONCE(logger, ...) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_ERROR_, logger, __VA_ARGS__))
#define RCLCPP_FATAL_ONCE(logger, ...) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_FATAL_, logger, __VA_ARGS__))

#define RCLCPP_DEBUG_STREAM_ONCE(logger, s) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_DEBUG_, logger, s))
#define RCLCPP_INFO_STREAM_ONCE(logger, s) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_INFO_, logger, s))
#define RCLCPP_WARN_STREAM_ONCE(logger, s) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_WARN_, logger, s))
#define RCLCPP_ERROR_STREAM_ONCE(logger, s) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_ERROR_, logger, s))
#define RCLCPP_FATAL_STREAM_ONCE(logger, s) \
  RCLCPP_ONCE_GATE_(RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_FATAL_, logger, s))

#define RCLCPP_DEBUG_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_DEBUG_, logger, __VA_ARGS__))
#define RCLCPP_INFO_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_INFO_, logger, __VA_ARGS__))
#define RCLCPP_WARN_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_WARN_, logger, __VA_ARGS__))
#define RCLCPP_ERROR_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_ERROR_, logger, __VA_ARGS__))
#define RCLCPP_FATAL_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_IMPL_(RCLCPP_LEVEL_FATAL_, logger, __VA_ARGS__))

#define RCLCPP_DEBUG_STREAM_THROTTLE(logger, clock, ms, s) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_DEBUG_, logger, s))
#define RCLCPP_INFO_STREAM_THROTTLE(logger, clock, ms, s) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_INFO_, logger, s))
#define RCLCPP_WARN_STREAM_THROTTLE(logger, clock, ms, s) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_WARN_, logger, s))
#define RCLCPP_ERROR_STREAM_THROTTLE(logger, clock, ms, s) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_ERROR_, logger, s))
#define RCLCPP_FATAL_STREAM_THROTTLE(logger, clock, ms, s) \
  RCLCPP_THROTTLE_GATE_(clock, ms, RCLCPP_LOG_STREAM_IMPL_(RCLCPP_LEVEL_FATAL_, logger, s))
