// Open-task and close-task state machines of the compartment status service:
// where the TCP is with respect to the handle of the part where the lidar
// sees it, and what the part's measured and tracked hinge angles say about
// the task.
#include <algorithm>
#include <cmath>

#include "logger/logger.h"
#include "perception_app.h"
#include "toilet_status_points/hinge_geometry.h"

namespace nuvexia::perception {

namespace {

namespace tsp = toilet_status_points;

ToiletSmResult Result(const char* status, bool need_check, bool pass_now = false) {
  ToiletSmResult r;
  r.status = status;
  r.retry_now = r.status == "FAILURE";
  r.need_check = need_check;
  r.pass_now = pass_now;
  return r;
}

float PrintableDist(float d) { return std::isnan(d) ? -1.0f : d; }

// Whether the TCP is within `near_dist` of the handle of the part at
// `angle_deg`.
bool IsTcpAtHandleOfAngle(const HingeInfo& hinge, float angle_deg, const Eigen::Vector3f& tcp,
                          float near_dist) {
  Eigen::Vector3f handle;
  CalcHandlePointAtAngle(hinge, angle_deg, handle);
  return near_dist > (tcp - handle).norm();
}

// Whether the TCP holds the handle of the part at `part_deg`, give or take
// `tolerance_deg`: within `near_dist` of the handle at the tolerated angle
// nearest the TCP's own. A TCP on the handle's circle but elsewhere on it
// (on its way below an open lid, or gone on after the hook slipped off)
// does not. False for a NaN part angle.
bool IsTcpAtPartHandle(const PerceptionApp::ToiletSmInputs& in, float part_deg, float tolerance_deg,
                       float near_dist) {
  if (std::isnan(part_deg) || !in.hinge_ok || !in.tcp_ok || !in.hinge.handle_pt_valid) {
    return false;
  }
  const float theta_deg = HingeAngleOfPoint(in.hinge, in.tcp);
  if (std::isnan(theta_deg)) return false;
  const float nearest = std::clamp(theta_deg, part_deg - tolerance_deg, part_deg + tolerance_deg);
  return IsTcpAtHandleOfAngle(in.hinge, nearest, in.tcp, near_dist);
}

}  // namespace

bool CalcHandlePointAtAngle(const HingeInfo& hinge, float angle_deg, Eigen::Vector3f& out) {
  out = tsp::TurnAboutHinge(hinge.hinge_axis_point, hinge.hinge_axis_n, hinge.handle_pt,
                            tsp::DegToRad(angle_deg - hinge.min_angle_deg));
  return true;
}

float HingeAngleOfPoint(const HingeInfo& hinge, const Eigen::Vector3f& point) {
  return tsp::PointAngleDeg(tsp::HingeFrameOf(hinge), point);
}

bool IsTcpOnHandle(const HingeInfo& hinge, bool hinge_ok, bool tcp_ok, const Eigen::Vector3f& tcp,
                   float near_dist) {
  if (!hinge_ok || !tcp_ok || !hinge.handle_pt_valid) return false;
  const float theta_deg = HingeAngleOfPoint(hinge, tcp);
  if (std::isnan(theta_deg)) return false;
  return IsTcpAtHandleOfAngle(hinge, theta_deg, tcp, near_dist);
}

bool IsTcpNearHandle(const HingeInfo& hinge, bool hinge_ok, bool tcp_ok, const Eigen::Vector3f& tcp,
                     float near_dist, float margin_deg) {
  if (!hinge_ok || !tcp_ok) return false;
  // The TCP's angle on the plane angle's scale, so that the window below and
  // the handle turned to that angle measure from the same zero.
  const float theta_deg = HingeAngleOfPoint(hinge, tcp);
  if (std::isnan(theta_deg)) return false;
  const float m = margin_deg > 0.0f ? margin_deg : 0.0f;
  const float lo = hinge.min_angle_deg + m;
  const float hi = hinge.max_angle_deg - m;
  if (!(lo < hi)) return false;
  if (theta_deg < lo || theta_deg > hi) return false;
  return IsTcpOnHandle(hinge, hinge_ok, tcp_ok, tcp, near_dist);
}

float PerceptionApp::TrackerGateDeg() const {
  return static_cast<float>(toilet_angle_kf.GateDeg());
}

// Contact with the handle on this step. It begins, inside the range shrunk
// by the angle margin, and holds only with the TCP at the handle where the
// lidar puts the part: at its angle measured on this step, or, when the
// tracker did not take a measurement in, at its tracked angle give or take
// the tracker's gate (or at the refused measurement: the tracker lags a part
// moved faster than it expects). A part the hook holds cannot jump, so a
// measurement the tracker refuses (the part read at a template it is not
// at) ends no contact; a hook that slipped off is far from the part either
// way. A step that knows nothing of the part begins no contact and, while
// the TCP stays on the handle's circle, ends none.
bool PerceptionApp::TcpHoldsHandle(const ToiletSmInputs& in) const {
  const PerceptionAppConfig& c = config_;
  const float near_dist = static_cast<float>(c.toilet_hook_near_dist_thresh_m);
  const bool taken = in.measured_accepted && !std::isnan(in.measured);
  const bool tracked = !std::isnan(in.angle);
  const bool at_part = taken ? IsTcpAtPartHandle(in, in.measured, 0.0f, near_dist)
                             : IsTcpAtPartHandle(in, in.angle, TrackerGateDeg(), near_dist);
  if (touch_state == GO_TO_TOUCH) {
    return at_part && IsTcpNearHandle(in.hinge, in.hinge_ok, in.tcp_ok, in.tcp, near_dist,
                                      static_cast<float>(c.toilet_hook_angle_margin_deg));
  }
  // The angle window guards the entry only: a hook on the handle rides a few
  // degrees ahead of the part, so at either end of the range it lies outside
  // the window while it still holds the handle.
  if (taken) return at_part;
  if (!tracked) return IsTcpOnHandle(in.hinge, in.hinge_ok, in.tcp_ok, in.tcp, near_dist);
  return at_part || IsTcpAtPartHandle(in, in.measured, 0.0f, near_dist);
}

// Phase 1 of a step: the contact-state transition. Returns true when the
// step entered IN_TOUCH (extended steps reset their per-contact members).
bool PerceptionApp::TransitionPhase(const ToiletSmInputs& in, bool open, bool extended) {
  const float mid = (in.a0 + in.a1) * 0.5f;
  const bool near = TcpHoldsHandle(in);
  const char* task = open ? "open" : "close";
  switch (touch_state) {
    case GO_TO_TOUCH:
      if (!near) break;
      touch_state = IN_TOUCH;
      if (extended) {
        s0_angle_count = 0;
        in_touch_stamp = in.stamp;
        mature_angle_seen = false;
        if (!open) tcp_angle_seen = false;
      }
      LOG_INFO("SM %s 0→1: TCP near handle", task);
      return true;
    case IN_TOUCH:
      if (!touch_contact && near) {
        touch_contact = true;
        LOG_INFO("SM %s s1: contact established", task);
      } else if (touch_contact && !near) {
        touch_state = AWAY_FROM_TOUCH;
        away_stamp = in.stamp;
        LOG_INFO("SM %s 1→2: TCP moved away from handle", task);
      }
      break;
    case AWAY_FROM_TOUCH: {
      // Only this step's own evidence counts towards the verdict (a fitted
      // plane, or the part lying at a state template); the tracker's
      // prediction, which lags a part that springs back, is none. The
      // measurement counts whether the tracker took it in or not: a part
      // let go may jump back. A step
      // without any neither advances nor breaks a run: a cloud in which the
      // part is not seen says nothing about where it rests. A part back on
      // the start side ends the run that would complete the task.
      if (std::isnan(in.measured)) break;
      const bool start_side = open ? in.measured < mid : in.measured > mid;
      s2_bad_count = start_side ? s2_bad_count + 1 : 0;
      s2_frame_count = start_side ? 0 : s2_frame_count + 1;
      break;
    }
    default:
      break;
  }
  return false;
}

// IN_TOUCH verdict of the extended steps: the time-outs without an angle,
// then the TCP's angle against the part's.
ToiletSmResult PerceptionApp::VerdictInTouch(const ToiletSmInputs& in, bool open) {
  const PerceptionAppConfig& c = config_;
  const double elapsed = in.stamp - in_touch_stamp;
  const bool timed_out = in.stamp > 0 && c.toilet_sm_in_touch_no_angle_timeout_s <= elapsed;
  const float plane_thr = static_cast<float>(c.toilet_sm_s1_tcp_plane_dist_thresh_m);
  const bool plane_guard =
      plane_thr > 0.0f && std::isfinite(in.tcp_plane_dist) && !(in.tcp_plane_dist > plane_thr);
  const char* task = open ? "open" : "close";
  const bool finite = !std::isnan(in.angle);
  if (!finite) {
    if (timed_out && !mature_angle_seen) {
      LOG_WARN("SM %s s1: IN_TOUCH %.1f s, no mature angle → FAILURE retry", task, elapsed);
      return Result("FAILURE", need_check);
    }
    if (!open && timed_out && !tcp_angle_seen) {
      LOG_WARN("SM close s1: IN_TOUCH %.1f s, no tcp-tracking angle → FAILURE retry", elapsed);
      return Result("FAILURE", need_check);
    }
    return Result("IN_PROGRESS", need_check);
  }
  mature_angle_seen = true;
  if (std::isnan(in.a_h)) {
    if (!open && !tcp_angle_seen && timed_out) {
      LOG_WARN("SM close s1: IN_TOUCH %.1f s, no tcp-tracking angle → FAILURE retry", elapsed);
      return Result("FAILURE", need_check);
    }
    return Result("IN_PROGRESS", need_check);
  }
  if (!open) tcp_angle_seen = true;
  // The TCP is judged against the part this step measured, never against the
  // tracker's angle: the tracker lags a part the arm moves faster than
  // before, and predicts one the lidar cannot see.
  if (!in.measured_accepted || std::isnan(in.measured)) return Result("IN_PROGRESS", need_check);
  const float diff = in.a_h - in.measured;
  const float thr = static_cast<float>(open ? c.toilet_sm_s1_open_fail_diff_deg
                                            : c.toilet_sm_s1_close_success_diff_deg);
  const bool crossed = open ? diff > thr : diff < thr;
  if (!crossed) return Result("IN_PROGRESS", need_check);
  if (plane_guard) {
    LOG_WARN(
        "SM %s s1: a_h(%.1f)-angle(%.1f)=%.1f %s %.1f but TCP close to plane (dist=%.3fm <= "
        "%.3fm), skip",
        task, in.a_h, in.measured, diff, open ? ">" : "<", thr, in.tcp_plane_dist, plane_thr);
    return Result("IN_PROGRESS", need_check);
  }
  if (open) {
    LOG_WARN("SM open s1: a_h(%.1f)-angle(%.1f)=%.1f > %.1f, dist=%.3fm → FAILURE", in.a_h,
             in.measured, diff, thr, PrintableDist(in.tcp_plane_dist));
    return Result("FAILURE", need_check);
  }
  // A close is done in contact only with the part measured where the hook
  // has taken it: at or below the TCP, give or take the tracker's gate. A
  // part measured where it stood while the hook went on (the hook slipped
  // off) has not closed; the release rules judge it once the hook is gone.
  const float gate = TrackerGateDeg();
  if (in.measured > in.a_h + gate) {
    LOG_WARN(
        "SM close s1: a_h(%.1f)-angle(%.1f)=%.1f < %.1f but the part stays above the hook "
        "(gate %.1f deg), no COMPLETE",
        in.a_h, in.measured, diff, thr, gate);
    return Result("IN_PROGRESS", need_check);
  }
  LOG_INFO("SM close s1: a_h(%.1f)-angle(%.1f)=%.1f < %.1f, dist=%.3fm → COMPLETE", in.a_h,
           in.measured, diff, thr, PrintableDist(in.tcp_plane_dist));
  return Result("COMPLETE", need_check);
}

// GO_TO_TOUCH verdict: the part already past the middle, measured so on P0
// steps in a row with a mature track. A step without a measurement the
// tracker took in neither advances nor breaks the run.
ToiletSmResult PerceptionApp::VerdictGoToTouch(const ToiletSmInputs& in, bool open) {
  if (!in.measured_accepted || std::isnan(in.measured)) return Result("IN_PROGRESS", need_check);
  const float mid = (in.a0 + in.a1) * 0.5f;
  const int p0 = std::max(1, config_.toilet_sm_s0_angle_persist_frames);
  auto past_mid = [&](float a) { return open ? a > mid : a < mid; };
  const bool reached = !std::isnan(in.angle) && past_mid(in.angle) && past_mid(in.measured);
  s0_angle_count = reached ? s0_angle_count + 1 : 0;
  if (reached && s0_angle_count >= p0) return Result("COMPLETE", need_check, true);
  return Result("IN_PROGRESS", need_check);
}

// AWAY_FROM_TOUCH verdict: the runs of phase 1, and time-outs so that a task
// whose part the lidar never measures again after the arm let go still ends.
ToiletSmResult PerceptionApp::VerdictAway(const ToiletSmInputs& in, bool open) {
  const PerceptionAppConfig& c = config_;
  const float mid = (in.a0 + in.a1) * 0.5f;
  const int p2 = std::max(1, c.toilet_sm_s2_angle_persist_frames);
  const double timeout = c.toilet_sm_in_touch_no_angle_timeout_s;
  const double elapsed = in.stamp - in_touch_stamp;
  const char* task = open ? "open" : "close";
  const bool finite = !std::isnan(in.angle);
  if (finite) mature_angle_seen = true;
  if (!finite && !mature_angle_seen && in.stamp > 0 && timeout <= elapsed) {
    LOG_WARN("SM %s s2: AWAY_FROM_TOUCH %.1f s, no mature angle → FAILURE retry", task, elapsed);
    return Result("FAILURE", need_check);
  }
  if (s2_bad_count >= p2) {
    LOG_WARN("SM %s s2: bad angle persists %d frames, angle=%.1f %s mid=%.1f → FAILURE", task,
             s2_bad_count, in.measured, open ? "<" : ">", mid);
    return Result("FAILURE", need_check);
  }
  if (s2_frame_count >= p2) {
    LOG_INFO("SM %s s2: persists %d frames, angle=%.1f → COMPLETE", task, s2_frame_count,
             in.measured);
    return Result("COMPLETE", need_check);
  }
  const double away = in.stamp - away_stamp;
  if (in.stamp > 0 && timeout <= away) {
    LOG_WARN("SM %s s2: AWAY_FROM_TOUCH %.1f s, no resting angle → FAILURE retry", task, away);
    return Result("FAILURE", need_check);
  }
  return Result("IN_PROGRESS", need_check);
}

ToiletSmResult PerceptionApp::VerdictEx(const ToiletSmInputs& in, bool open) {
  switch (touch_state) {
    case GO_TO_TOUCH:
      return VerdictGoToTouch(in, open);
    case IN_TOUCH:
      return VerdictInTouch(in, open);
    case AWAY_FROM_TOUCH:
      return VerdictAway(in, open);
    default:
      return Result("IN_PROGRESS", need_check);
  }
}

ToiletSmResult PerceptionApp::StepOpenTaskSmEx(const ToiletSmInputs& in) {
  TransitionPhase(in, true, true);
  return VerdictEx(in, true);
}

ToiletSmResult PerceptionApp::StepCloseTaskSmEx(const ToiletSmInputs& in) {
  TransitionPhase(in, false, true);
  return VerdictEx(in, false);
}

namespace {

// Verdict of the basic steps (no persistence in GO_TO_TOUCH, no time-outs).
std::string BasicVerdict(int32_t state, const PerceptionApp::ToiletSmInputs& in, bool open,
                         const PerceptionAppConfig& c, int32_t s2_frames, int32_t s2_bad) {
  const float mid = (in.a0 + in.a1) * 0.5f;
  const int p2 = std::max(1, c.toilet_sm_s2_angle_persist_frames);
  const char* task = open ? "open" : "close";
  const bool finite = !std::isnan(in.angle);
  switch (state) {
    case GO_TO_TOUCH:
      if (finite && (open ? in.angle > mid : in.angle < mid)) {
        LOG_WARN("SM %s s0: angle=%.1f %s mid=%.1f", task, in.angle, open ? ">" : "<", mid);
        return "FAILURE";
      }
      return "IN_PROGRESS";
    case IN_TOUCH: {
      if (!finite || std::isnan(in.a_h)) return "IN_PROGRESS";
      const float diff = in.a_h - in.angle;
      if (open && diff > static_cast<float>(c.toilet_sm_s1_open_fail_diff_deg)) {
        LOG_WARN("SM open s1: a_h(%.1f)-angle(%.1f)=%.1f > %.1f", in.a_h, in.angle, diff,
                 static_cast<float>(c.toilet_sm_s1_open_fail_diff_deg));
        return "FAILURE";
      }
      if (!open && diff < static_cast<float>(c.toilet_sm_s1_close_success_diff_deg)) {
        LOG_INFO("SM close s1: a_h(%.1f)-angle(%.1f)=%.1f < %.1f → COMPLETE", in.a_h, in.angle,
                 diff, static_cast<float>(c.toilet_sm_s1_close_success_diff_deg));
        return "COMPLETE";
      }
      return "IN_PROGRESS";
    }
    case AWAY_FROM_TOUCH:
      if (s2_bad >= p2) {
        LOG_WARN("SM %s s2: bad angle persists %d frames, angle=%.1f %s mid=%.1f → FAILURE", task,
                 s2_bad, in.measured, open ? "<" : ">", mid);
        return "FAILURE";
      }
      return s2_frames >= p2 ? "COMPLETE" : "IN_PROGRESS";
    default:
      return "IN_PROGRESS";
  }
}

}  // namespace

std::string PerceptionApp::StepOpenTaskSm(const ToiletSmInputs& in) {
  TransitionPhase(in, true, false);
  return BasicVerdict(touch_state, in, true, config_, s2_frame_count, s2_bad_count);
}

std::string PerceptionApp::StepCloseTaskSm(const ToiletSmInputs& in) {
  TransitionPhase(in, false, false);
  return BasicVerdict(touch_state, in, false, config_, s2_frame_count, s2_bad_count);
}

}  // namespace nuvexia::perception
