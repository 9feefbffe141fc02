#include "rclcpp/qos.hpp"

namespace rclcpp {

QoSInitialization QoSInitialization::from_rmw(const rmw_qos_profile_t& rmw_qos) {
  if (rmw_qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    return KeepAll();
  }
  return KeepLast(rmw_qos.depth);
}

QoS::QoS(const QoSInitialization& init, const rmw_qos_profile_t& initial_profile)
    : profile_(initial_profile) {
  profile_.history = init.history_policy;
  profile_.depth = init.depth;
}

QoS::QoS(size_t history_depth) : QoS(KeepLast(history_depth)) {}

QoS& QoS::history(HistoryPolicy policy) {
  switch (policy) {
    case HistoryPolicy::KeepLast:
      profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
      break;
    case HistoryPolicy::KeepAll:
      profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
      break;
    default:
      profile_.history = RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT;
      break;
  }
  return *this;
}

QoS& QoS::keep_last(size_t depth) {
  profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  profile_.depth = depth;
  return *this;
}

QoS& QoS::keep_all() {
  profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
  profile_.depth = 0;
  return *this;
}

QoS& QoS::reliability(ReliabilityPolicy policy) {
  switch (policy) {
    case ReliabilityPolicy::Reliable:
      profile_.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
      break;
    case ReliabilityPolicy::BestEffort:
      profile_.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
      break;
    default:
      profile_.reliability = RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT;
      break;
  }
  return *this;
}

QoS& QoS::reliable() { return reliability(ReliabilityPolicy::Reliable); }
QoS& QoS::best_effort() { return reliability(ReliabilityPolicy::BestEffort); }

QoS& QoS::durability(DurabilityPolicy policy) {
  switch (policy) {
    case DurabilityPolicy::Volatile:
      profile_.durability = RMW_QOS_POLICY_DURABILITY_VOLATILE;
      break;
    case DurabilityPolicy::TransientLocal:
      profile_.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
      break;
    default:
      profile_.durability = RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT;
      break;
  }
  return *this;
}

QoS& QoS::durability_volatile() { return durability(DurabilityPolicy::Volatile); }
QoS& QoS::transient_local() { return durability(DurabilityPolicy::TransientLocal); }

HistoryPolicy QoS::history() const {
  switch (profile_.history) {
    case RMW_QOS_POLICY_HISTORY_KEEP_LAST:
      return HistoryPolicy::KeepLast;
    case RMW_QOS_POLICY_HISTORY_KEEP_ALL:
      return HistoryPolicy::KeepAll;
    default:
      return HistoryPolicy::SystemDefault;
  }
}

ReliabilityPolicy QoS::reliability() const {
  switch (profile_.reliability) {
    case RMW_QOS_POLICY_RELIABILITY_RELIABLE:
      return ReliabilityPolicy::Reliable;
    case RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT:
      return ReliabilityPolicy::BestEffort;
    default:
      return ReliabilityPolicy::SystemDefault;
  }
}

DurabilityPolicy QoS::durability() const {
  switch (profile_.durability) {
    case RMW_QOS_POLICY_DURABILITY_VOLATILE:
      return DurabilityPolicy::Volatile;
    case RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL:
      return DurabilityPolicy::TransientLocal;
    default:
      return DurabilityPolicy::SystemDefault;
  }
}

bool QoS::operator==(const QoS& o) const {
  return profile_.history == o.profile_.history && profile_.depth == o.profile_.depth &&
         profile_.reliability == o.profile_.reliability &&
         profile_.durability == o.profile_.durability;
}

}  // namespace rclcpp
