// Open-task and close-task state machines of the compartment status service.
//
// One rule decides every verdict: the task is COMPLETE only on this task's
// measured evidence that the part stands on the reached side of the middle
// angle; it FAILs on measured evidence that the part stands on the start side
// or was left behind by the hook, or when evidence does not come within a
// bound. Nothing completes while the hook is on the part.
//
// Evidence of a step is what the lidar measured of the part: a reading the
// angle tracker took in through its gate ("taken"), a mature tracked angle
// ("tracked"), and, once the arm has let go, a reading that is taken or
// agrees with the previous step's ("resting": a part let go may jump, and the
// tracker refuses the jump, but a reading seen twice in a row is no jump;
// steps without a reading in between do not part them). A reading
// the tracker refused, and the one that (re)started its track, change no
// contact and no run until a following step agrees with it.
//
//   state            evidence                                      verdict
//   GO_TO_TOUCH      P0 taken readings in a row on the reached      COMPLETE, pass_now
//                    side, the tracked angle there too, the TCP
//                    off the handle's circle
//   GO_TO_TOUCH      none since the TCP came to the handle's        FAILURE "no mature angle"
//                    circle, for the time-out (2 P0 steps without
//                    a time base)
//   IN_TOUCH         open: a taken reading the hook has left        FAILURE
//                    behind by more than the open threshold, the
//                    TCP off the plane
//   IN_TOUCH         anything else (close: the hook that far        IN_PROGRESS
//                    below the part is a slip, logged)
//   AWAY_FROM_TOUCH  P2 resting readings in a row on the start      FAILURE
//                    side
//   AWAY_FROM_TOUCH  P2 resting readings in a row on the reached    COMPLETE
//                    side
//   AWAY_FROM_TOUCH  2 P2 steps that brought neither run on, and    FAILURE "no resting angle"
//                    the time-out over them (the steps alone
//                    without a time base)
//
// Contact with the handle follows the same evidence (TcpHoldsHandle). A wait
// counts each step as at least the tracker's shortest step, so stamps that
// creep end it in steps too. The basic variants answer the same table.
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

// Whether the TCP's angle about the hinge lies past the window (the range
// shrunk by `margin_deg`) on the reached side: above it for an open task,
// below it for a close task.
bool IsTcpPastWindow(const PerceptionApp::ToiletSmInputs& in, float margin_deg, bool open) {
  if (!in.hinge_ok || !in.tcp_ok) return false;
  const float theta_deg = HingeAngleOfPoint(in.hinge, in.tcp);
  const float m = margin_deg > 0.0f ? margin_deg : 0.0f;
  return open ? theta_deg > in.hinge.max_angle_deg - m : theta_deg < in.hinge.min_angle_deg + m;
}

// Which side of the middle angle `deg` is on: +1 the reached side, -1 the
// start side, 0 neither (the middle itself, or NaN).
int SideOf(float deg, float mid, bool open) {
  if (deg > mid) return open ? 1 : -1;
  if (deg < mid) return open ? -1 : 1;
  return 0;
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

// What one step measured of the part.
struct PerceptionApp::StepEvidence {
  bool taken = false;    // a reading the tracker took in through its gate
  bool tracked = false;  // a mature tracked angle
  bool resting = false;  // a reading taken, or agreeing with the previous step's
};

PerceptionApp::StepEvidence PerceptionApp::EvidenceOf(const ToiletSmInputs& in) const {
  StepEvidence ev;
  const bool reading = std::isfinite(in.measured);
  ev.taken = reading && in.measured_accepted;
  ev.tracked = std::isfinite(in.angle);
  // Two readings of a part at rest differ by the noise of both: within the
  // tracker's gate on that difference they agree.
  const AngleKalmanFilter::Config& k = toilet_angle_kf.config;
  const double agree_deg = k.mahal_threshold * std::sqrt(2.0) * k.measure_noise_deg;
  ev.resting = ev.taken || (reading && std::abs(in.measured - last_reading) <= agree_deg);
  return ev;
}

float PerceptionApp::TrackerGateDeg() const {
  return static_cast<float>(toilet_angle_kf.GateDeg());
}

int PerceptionApp::WaitSteps(int persist_frames) const { return 2 * std::max(1, persist_frames); }

// The tracker's shortest step bounds the waits in steps: its shipped value
// where the configured one is no positive number.
double PerceptionApp::CountedAdvance(double stamp) const {
  constexpr double kDefaultShortestStepS = 0.005;
  const double shortest = toilet_angle_kf.config.min_dt_s;
  return StampAdvance(last_step_stamp, stamp,
                      std::isfinite(shortest) && shortest > 0.0 ? shortest : kDefaultShortestStepS);
}

// Contact with the handle on this step, by the step's evidence:
//
//   evidence          GO_TO_TOUCH: contact begins          IN_TOUCH: contact holds
//   taken reading     TCP at its handle, in the window      TCP at its handle
//   tracked angle     TCP at its handle within the          the same, or the TCP at a
//                     tracker's gate, in the window         refused reading's handle
//   none              no                                    TCP on the handle's circle
//
// The window is the range shrunk by the angle margin; it guards the entry
// only from the start side, as a hook on the handle rides a few degrees
// ahead of the part past either end of the range: a hook at the handle past
// the window on the reached side holds the part (the task was started again
// while the arm carried it, or began with the part there). A part the hook
// holds cannot jump, so a refused reading never ends contact (the tracker
// lags a part moved faster than it expects, so a refused reading at the hook
// keeps it); a hook that slipped off is far from the part either way.
bool PerceptionApp::TcpHoldsHandle(const ToiletSmInputs& in, const StepEvidence& ev,
                                   bool open) const {
  const PerceptionAppConfig& c = config_;
  const float near_dist = static_cast<float>(c.toilet_hook_near_dist_thresh_m);
  const bool at_part = ev.taken     ? IsTcpAtPartHandle(in, in.measured, 0.0f, near_dist)
                       : ev.tracked ? IsTcpAtPartHandle(in, in.angle, TrackerGateDeg(), near_dist)
                                    : false;
  if (touch_state == GO_TO_TOUCH) {
    const float margin = static_cast<float>(c.toilet_hook_angle_margin_deg);
    return at_part &&
           (IsTcpNearHandle(in.hinge, in.hinge_ok, in.tcp_ok, in.tcp, near_dist, margin) ||
            IsTcpPastWindow(in, margin, open));
  }
  if (ev.taken) return at_part;
  if (!ev.tracked) return IsTcpOnHandle(in.hinge, in.hinge_ok, in.tcp_ok, in.tcp, near_dist);
  return at_part || IsTcpAtPartHandle(in, in.measured, 0.0f, near_dist);
}

// Phase 1 of a step: the contact-state transition and, after the arm let go,
// the runs of resting readings.
void PerceptionApp::TransitionPhase(const ToiletSmInputs& in, const StepEvidence& ev, bool open) {
  const char* task = open ? "open" : "close";
  switch (touch_state) {
    case GO_TO_TOUCH:
      if (!TcpHoldsHandle(in, ev, open)) break;
      touch_state = IN_TOUCH;
      s0_angle_count = 0;
      LOG_INFO("SM %s 0→1: TCP near handle", task);
      break;
    case IN_TOUCH: {
      const bool holds = TcpHoldsHandle(in, ev, open);
      if (!touch_contact && holds) {
        touch_contact = true;
        LOG_INFO("SM %s s1: contact established", task);
      } else if (!holds) {
        // Also before contact was established: a hook gone from the handle
        // holds nothing, and the release rules end the task.
        touch_state = AWAY_FROM_TOUCH;
        release_wait.Start();
        // Where the lidar last measured the part while the hook held it:
        // not the track, which may run on past a part the hook stopped, nor
        // this step's reading, taken after the hook let go.
        release_angle = last_reading;
        LOG_INFO("SM %s 1→2: TCP moved away from handle", task);
      }
      break;
    }
    case AWAY_FROM_TOUCH:
      CountRestingReading(in, ev, open);
      break;
    default:
      break;
  }
}

// After the arm let go: a resting reading on one side of the middle extends
// that side's run and ends the other's. A step without one (or at the
// middle, or breaking a run) brings neither run on and counts towards the
// release bound.
void PerceptionApp::CountRestingReading(const ToiletSmInputs& in, const StepEvidence& ev,
                                        bool open) {
  const int side = ev.resting ? SideOf(in.measured, (in.a0 + in.a1) * 0.5f, open) : 0;
  const bool breaks = (side > 0 && s2_bad_count > 0) || (side < 0 && s2_frame_count > 0);
  if (ev.resting) {
    s2_frame_count = side > 0 ? s2_frame_count + 1 : 0;
    s2_bad_count = side < 0 ? s2_bad_count + 1 : 0;
  }
  if (side == 0 || breaks) release_wait.Count(CountedAdvance(in.stamp));
}

// The wait for evidence from the TCP's first step on the handle's circle
// (the near test with its angle margin) or in contact, whatever the contact
// state.
void PerceptionApp::WaitAtHandle(const ToiletSmInputs& in, const StepEvidence& ev) {
  const PerceptionAppConfig& c = config_;
  if (!handle_wait.running &&
      (touch_state != GO_TO_TOUCH ||
       IsTcpNearHandle(in.hinge, in.hinge_ok, in.tcp_ok, in.tcp,
                       static_cast<float>(c.toilet_hook_near_dist_thresh_m),
                       static_cast<float>(c.toilet_hook_angle_margin_deg)))) {
    handle_wait.Start();
    mature_angle_seen = false;
    // The first step's own stamp starts the clock.
    handle_wait.Count(in.stamp > 0.0 ? 0.0 : std::numeric_limits<double>::quiet_NaN());
  } else if (handle_wait.running && !mature_angle_seen) {
    handle_wait.Count(CountedAdvance(in.stamp));
  }
  if (ev.taken || ev.tracked) mature_angle_seen = true;
}

// GO_TO_TOUCH verdict: the part already past the middle, measured so on P0
// steps in a row with a mature track; or no evidence since the TCP came to
// the handle. A step without a taken reading neither advances nor breaks the
// run.
ToiletSmResult PerceptionApp::VerdictGoToTouch(const ToiletSmInputs& in, const StepEvidence& ev,
                                               bool open) {
  const PerceptionAppConfig& c = config_;
  const float mid = (in.a0 + in.a1) * 0.5f;
  const int p0 = std::max(1, c.toilet_sm_s0_angle_persist_frames);
  if (ev.taken) {
    const bool reached = SideOf(in.measured, mid, open) > 0 && SideOf(in.angle, mid, open) > 0;
    s0_angle_count = reached ? s0_angle_count + 1 : 0;
    // Whatever the readings (a tracker seeded by another surface, say),
    // nothing completes while the hook is where the handle is.
    const bool hook_on_handle = IsTcpOnHandle(in.hinge, in.hinge_ok, in.tcp_ok, in.tcp,
                                              static_cast<float>(c.toilet_hook_near_dist_thresh_m));
    if (reached && s0_angle_count >= p0 && !hook_on_handle) {
      return Result("COMPLETE", need_check, true);
    }
  }
  const double timeout = c.toilet_sm_in_touch_no_angle_timeout_s;
  const bool timed_out =
      (in.stamp > 0 && timeout <= handle_wait.seconds) || handle_wait.unstamped >= WaitSteps(p0);
  if (handle_wait.running && !mature_angle_seen && timed_out) {
    LOG_WARN("SM %s s0: TCP at the handle %.1f s, %d steps, no mature angle → FAILURE retry",
             open ? "open" : "close", handle_wait.seconds, handle_wait.steps);
    return Result("FAILURE", need_check);
  }
  return Result("IN_PROGRESS", need_check);
}

// IN_TOUCH verdict: the TCP against the part this step measured and the
// tracker took in, never against the tracked angle (the tracker lags a part
// the arm moves faster than before, and predicts one the lidar cannot see).
ToiletSmResult PerceptionApp::VerdictInTouch(const ToiletSmInputs& in, const StepEvidence& ev,
                                             bool open) {
  const PerceptionAppConfig& c = config_;
  if (!ev.taken || std::isnan(in.a_h)) return Result("IN_PROGRESS", need_check);
  const float diff = in.a_h - in.measured;
  const float thr = static_cast<float>(open ? c.toilet_sm_s1_open_fail_diff_deg
                                            : c.toilet_sm_s1_close_success_diff_deg);
  if (!(open ? diff > thr : diff < thr)) return Result("IN_PROGRESS", need_check);
  const char* task = open ? "open" : "close";
  const float plane_thr = static_cast<float>(c.toilet_sm_s1_tcp_plane_dist_thresh_m);
  if (plane_thr > 0.0f && std::isfinite(in.tcp_plane_dist) && !(in.tcp_plane_dist > plane_thr)) {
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
  // The hook that far below the part it should carry down has slipped off;
  // the release rules judge the part once the hook is gone.
  LOG_WARN(
      "SM close s1: a_h(%.1f)-angle(%.1f)=%.1f < %.1f, dist=%.3fm: the hook slips below the "
      "part, no COMPLETE while in contact",
      in.a_h, in.measured, diff, thr, PrintableDist(in.tcp_plane_dist));
  return Result("IN_PROGRESS", need_check);
}

// AWAY_FROM_TOUCH verdict: the runs of resting readings, and the bound on
// the steps that brought neither on.
ToiletSmResult PerceptionApp::VerdictAway(const ToiletSmInputs& in, bool open) {
  const PerceptionAppConfig& c = config_;
  const char* task = open ? "open" : "close";
  const int p2 = std::max(1, c.toilet_sm_s2_angle_persist_frames);
  if (s2_bad_count >= p2) {
    LOG_WARN("SM %s s2: bad angle persists %d frames, angle=%.1f %s mid=%.1f → FAILURE", task,
             s2_bad_count, in.measured, open ? "<" : ">", (in.a0 + in.a1) * 0.5f);
    return Result("FAILURE", need_check);
  }
  if (s2_frame_count >= p2) {
    LOG_INFO("SM %s s2: persists %d frames, angle=%.1f → COMPLETE", task, s2_frame_count,
             in.measured);
    return Result("COMPLETE", need_check);
  }
  // Never shorter than the steps a run needs with as many lost; the time-out
  // only lengthens it, and cannot where the stamps tell no time.
  const bool bound = release_wait.steps >= WaitSteps(p2) &&
                     (release_wait.unstamped > 0 ||
                      c.toilet_sm_in_touch_no_angle_timeout_s <= release_wait.seconds);
  if (bound) {
    LOG_WARN(
        "SM %s s2: AWAY_FROM_TOUCH %d steps, %.1f s without a resting reading, no resting angle "
        "→ FAILURE retry",
        task, release_wait.steps, release_wait.seconds);
    return Result("FAILURE", need_check);
  }
  return Result("IN_PROGRESS", need_check);
}

// One step: the contact transition, then the verdict of the state it leaves
// the task in (a transition and the new state's verdict share the step).
ToiletSmResult PerceptionApp::StepTaskSm(const ToiletSmInputs& in, bool open) {
  if (touch_state != GO_TO_TOUCH && touch_state != IN_TOUCH && touch_state != AWAY_FROM_TOUCH) {
    return Result("IN_PROGRESS", need_check);
  }
  const StepEvidence ev = EvidenceOf(in);
  TransitionPhase(in, ev, open);
  WaitAtHandle(in, ev);
  const ToiletSmResult result = touch_state == GO_TO_TOUCH ? VerdictGoToTouch(in, ev, open)
                                : touch_state == IN_TOUCH  ? VerdictInTouch(in, ev, open)
                                                           : VerdictAway(in, open);
  last_step_stamp = in.stamp;
  if (std::isfinite(in.measured)) last_reading = in.measured;
  return result;
}

ToiletSmResult PerceptionApp::StepOpenTaskSmEx(const ToiletSmInputs& in) {
  return StepTaskSm(in, true);
}

ToiletSmResult PerceptionApp::StepCloseTaskSmEx(const ToiletSmInputs& in) {
  return StepTaskSm(in, false);
}

std::string PerceptionApp::StepOpenTaskSm(const ToiletSmInputs& in) {
  return StepTaskSm(in, true).status;
}

std::string PerceptionApp::StepCloseTaskSm(const ToiletSmInputs& in) {
  return StepTaskSm(in, false).status;
}

}  // namespace nuvexia::perception
