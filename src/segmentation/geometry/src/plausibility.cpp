#include "segmentation/geometry/plausibility.h"

#include "logger/logger.h"

namespace nuvexia::perception::segmentation {

namespace {

constexpr double kClosedBelow = 10.0;
constexpr double kOpenAbove = 80.0;
constexpr double kInvalidAbove = 360.0;
constexpr double kInvalid = 361.0;
constexpr uint64_t kMinPoints = 20000;  // also the confidence margin of a conflict

bool Valid(double angle) { return !(angle > kInvalidAbove); }

}  // namespace

int ComputeDegreeStatus(double angle_deg) {
  if (angle_deg < kClosedBelow) return 0;
  if (angle_deg > kOpenAbove) return 2;
  return 1;
}

bool check_num_points(ToiletPoseResult& result, unsigned long threshold) {
  if (!Valid(result.angle)) return false;
  if (result.num_points >= threshold) return false;
  LOG_INFO_FMT("  {} 点云数量过少 num_point={} < threshold={} -> 设置角度为361",
               result.class_id == 0 ? "马桶盖" : "座圈", result.num_points, threshold);
  result.angle = kInvalid;
  return true;
}

bool fix_angle_conflict(ToiletPoseResult& lid, ToiletPoseResult& seat) {
  const double l = lid.angle;
  const double s = seat.angle;
  const bool lid_valid = Valid(l);
  const bool seat_valid = Valid(s);
  if (!lid_valid && !seat_valid) {
    LOG_INFO_FMT("  lid 和 seat 的角度均为无效 361 不处理");
    return false;
  }
  if (lid_valid && !seat_valid) {
    if (l > kOpenAbove) {
      LOG_INFO_FMT("  lid 为打开状态 -> 推断 seat 关闭，赋值为 0°");
    } else {
      LOG_INFO_FMT("  lid 为关闭状态 -> 推断 seat 关闭，赋值为 0°");
    }
    seat.angle = 0.0;
    return true;
  }
  if (!lid_valid) {
    LOG_INFO_FMT("  seat 可见 -> 推断 lid 必为打开，赋值为 {}°", 90);
    lid.angle = 90.0;
    return true;
  }
  if (l > kOpenAbove && s > kOpenAbove) {
    LOG_INFO_FMT("  座圈和盖子都是开着的 算为正常状态");
    return false;
  }
  if (l > s) {
    LOG_INFO_FMT("  座圈角度小于盖子角度 无冲突异常");
    return false;
  }
  LOG_INFO_FMT("  角度矛盾 detected: 马桶盖角度={}度 座圈角度={}度", l, s);
  LOG_INFO_FMT("  马桶盖点云数={} 座圈点云数为={}", lid.num_points, seat.num_points);
  if (lid.num_points > seat.num_points + kMinPoints) {
    seat.angle = kInvalid;
    LOG_INFO_FMT("  lid 置信度更高 -> 座圈角度 设置为 361 (无效)");
  } else {
    lid.angle = kInvalid;
    if (seat.num_points > lid.num_points + kMinPoints) {
      LOG_INFO_FMT("  seat 置信度更高 -> 马桶盖角度 设置为 361 (无效)");
    } else {
      LOG_INFO_FMT("  置信度相同 -> 马桶盖角度 设置为 361 (无效)");
    }
  }
  return true;
}

void modify_toilet_status(ToiletPoseResult& lid, ToiletPoseResult& seat) {
  LOG_INFO_FMT("进行点云异常判断");
  check_num_points(lid, kMinPoints);
  check_num_points(seat, kMinPoints);
  LOG_INFO_FMT("进行角度矛盾异常判断");
  fix_angle_conflict(lid, seat);
}

}  // namespace nuvexia::perception::segmentation
