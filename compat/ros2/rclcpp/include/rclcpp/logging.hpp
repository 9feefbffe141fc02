// Console log macros: RCLCPP_INFO(logger, "printf format", ...), the _STREAM
// forms, _ONCE and _THROTTLE(logger, clock, period_ms, ...).
#pragma once
#include <atomic>
#include <sstream>

#include "rclcpp/clock.hpp"
#include "rclcpp/logger.hpp"

#define RCLCPP_LOG_IMPL_(level, logger, ...)                                                 \
  do {                                                                                       \
    const ::rclcpp::Logger& rclcpp_logger_ = (logger);                                       \
    if (::rclcpp::logging::enabled(rclcpp_logger_, level)) {                                 \
      ::rclcpp::logging::log_printf(rclcpp_logger_, level, __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                                        \
  } while (0)

#define RCLCPP_LOG_STREAM_IMPL_(level, logger, stream_arg)                                 \
  do {                                                                                     \
    const ::rclcpp::Logger& rclcpp_logger_ = (logger);                                     \
    if (::rclcpp::logging::enabled(rclcpp_logger_, level)) {                               \
      std::stringstream rclcpp_ss_;                                                        \
      rclcpp_ss_ << stream_arg;                                                            \
      ::rclcpp::logging::log(rclcpp_logger_, level, __FILE__, __LINE__, rclcpp_ss_.str()); \
    }                                                                                      \
  } while (0)

#define RCLCPP_LOG_ONCE_IMPL_(level, logger, ...)   \
  do {                                              \
    static std::atomic_bool rclcpp_once_{false};    \
    if (!rclcpp_once_.exchange(true)) {             \
      RCLCPP_LOG_IMPL_(level, logger, __VA_ARGS__); \
    }                                               \
  } while (0)

#define RCLCPP_LOG_THROTTLE_IMPL_(level, logger, clock, duration_ms, ...)              \
  do {                                                                                 \
    static std::atomic<int64_t> rclcpp_last_{-1};                                      \
    const int64_t rclcpp_now_ = (clock).now().nanoseconds();                           \
    int64_t rclcpp_prev_ = rclcpp_last_.load();                                        \
    if (rclcpp_prev_ < 0 ||                                                            \
        rclcpp_now_ - rclcpp_prev_ >= static_cast<int64_t>(duration_ms) * 1000000LL) { \
      if (rclcpp_last_.compare_exchange_strong(rclcpp_prev_, rclcpp_now_)) {           \
        RCLCPP_LOG_IMPL_(level, logger, __VA_ARGS__);                                  \
      }                                                                                \
    }                                                                                  \
  } while (0)

#define RCLCPP_DEBUG(logger, ...) \
  RCLCPP_LOG_IMPL_(::rclcpp::Logger::Level::Debug, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) \
  RCLCPP_LOG_IMPL_(::rclcpp::Logger::Level::Info, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) \
  RCLCPP_LOG_IMPL_(::rclcpp::Logger::Level::Warn, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) \
  RCLCPP_LOG_IMPL_(::rclcpp::Logger::Level::Error, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) \
  RCLCPP_LOG_IMPL_(::rclcpp::Logger::Level::Fatal, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_STREAM(logger, s) \
  RCLCPP_LOG_STREAM_IMPL_(::rclcpp::Logger::Level::Debug, logger, s)
#define RCLCPP_INFO_STREAM(logger, s) \
  RCLCPP_LOG_STREAM_IMPL_(::rclcpp::Logger::Level::Info, logger, s)
#define RCLCPP_WARN_STREAM(logger, s) \
  RCLCPP_LOG_STREAM_IMPL_(::rclcpp::Logger::Level::Warn, logger, s)
#define RCLCPP_ERROR_STREAM(logger, s) \
  RCLCPP_LOG_STREAM_IMPL_(::rclcpp::Logger::Level::Error, logger, s)
#define RCLCPP_FATAL_STREAM(logger, s) \
  RCLCPP_LOG_STREAM_IMPL_(::rclcpp::Logger::Level::Fatal, logger, s)

#define RCLCPP_DEBUG_ONCE(logger, ...) \
  RCLCPP_LOG_ONCE_IMPL_(::rclcpp::Logger::Level::Debug, logger, __VA_ARGS__)
#define RCLCPP_INFO_ONCE(logger, ...) \
  RCLCPP_LOG_ONCE_IMPL_(::rclcpp::Logger::Level::Info, logger, __VA_ARGS__)
#define RCLCPP_WARN_ONCE(logger, ...) \
  RCLCPP_LOG_ONCE_IMPL_(::rclcpp::Logger::Level::Warn, logger, __VA_ARGS__)
#define RCLCPP_ERROR_ONCE(logger, ...) \
  RCLCPP_LOG_ONCE_IMPL_(::rclcpp::Logger::Level::Error, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_LOG_THROTTLE_IMPL_(::rclcpp::Logger::Level::Debug, logger, clock, ms, __VA_ARGS__)
#define RCLCPP_INFO_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_LOG_THROTTLE_IMPL_(::rclcpp::Logger::Level::Info, logger, clock, ms, __VA_ARGS__)
#define RCLCPP_WARN_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_LOG_THROTTLE_IMPL_(::rclcpp::Logger::Level::Warn, logger, clock, ms, __VA_ARGS__)
#define RCLCPP_ERROR_THROTTLE(logger, clock, ms, ...) \
  RCLCPP_LOG_THROTTLE_IMPL_(::rclcpp::Logger::Level::Error, logger, clock, ms, __VA_ARGS__)
