#pragma once
#include <cstddef>

#include "rmw/qos_profiles.h"

namespace rclcpp {

enum class HistoryPolicy { KeepLast, KeepAll, SystemDefault };
enum class ReliabilityPolicy { BestEffort, Reliable, SystemDefault };
enum class DurabilityPolicy { Volatile, TransientLocal, SystemDefault };

struct QoSInitialization {
  rmw_qos_history_policy_t history_policy;
  size_t depth;
  QoSInitialization(rmw_qos_history_policy_t history_policy_arg, size_t depth_arg)
      : history_policy(history_policy_arg), depth(depth_arg) {}
  static QoSInitialization from_rmw(const rmw_qos_profile_t& rmw_qos);
};

struct KeepAll : public QoSInitialization {
  KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
};

struct KeepLast : public QoSInitialization {
  explicit KeepLast(size_t depth) : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
};

// Quality of service of a publisher, subscription, service or client:
// history (keep last n / keep all), reliability and durability.
class QoS {
 public:
  QoS(const QoSInitialization& qos_initialization,  // NOLINT: implicit like upstream
      const rmw_qos_profile_t& initial_profile = rmw_qos_profile_default);
  QoS(size_t history_depth);  // NOLINT: implicit like upstream

  rmw_qos_profile_t& get_rmw_qos_profile() { return profile_; }
  const rmw_qos_profile_t& get_rmw_qos_profile() const { return profile_; }

  QoS& history(HistoryPolicy policy);
  QoS& keep_last(size_t depth);
  QoS& keep_all();
  QoS& reliability(ReliabilityPolicy policy);
  QoS& reliable();
  QoS& best_effort();
  QoS& durability(DurabilityPolicy policy);
  QoS& durability_volatile();
  QoS& transient_local();

  HistoryPolicy history() const;
  size_t depth() const { return profile_.depth; }
  ReliabilityPolicy reliability() const;
  DurabilityPolicy durability() const;

  bool operator==(const QoS& o) const;
  bool operator!=(const QoS& o) const { return !(*this == o); }

 private:
  rmw_qos_profile_t profile_;
};

class SensorDataQoS : public QoS {
 public:
  explicit SensorDataQoS(const QoSInitialization& qos_initialization =
                             QoSInitialization::from_rmw(rmw_qos_profile_sensor_data))
      : QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
};

class ServicesQoS : public QoS {
 public:
  explicit ServicesQoS(const QoSInitialization& qos_initialization =
                           QoSInitialization::from_rmw(rmw_qos_profile_services_default))
      : QoS(qos_initialization, rmw_qos_profile_services_default) {}
};

class ParametersQoS : public QoS {
 public:
  explicit ParametersQoS(const QoSInitialization& qos_initialization =
                             QoSInitialization::from_rmw(rmw_qos_profile_parameters))
      : QoS(qos_initialization, rmw_qos_profile_parameters) {}
};

class SystemDefaultsQoS : public QoS {
 public:
  explicit SystemDefaultsQoS(const QoSInitialization& qos_initialization =
                                 QoSInitialization::from_rmw(rmw_qos_profile_system_default))
      : QoS(qos_initialization, rmw_qos_profile_system_default) {}
};

class ClockQoS : public QoS {
 public:
  explicit ClockQoS(const QoSInitialization& qos_initialization = KeepLast(1))
      : QoS(qos_initialization, rmw_qos_profile_sensor_data) {}
};

}  // namespace rclcpp
