// The open and close state machines and their geometry on a hand-made hinge:
// hinge along +y through the origin, angle 0 along +x, +90 along +z.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../toilet_status_points/log_capture.h"
#include "app_support.h"
#include "toilet_status_points/hinge_geometry.h"

namespace status_points_test {
namespace {

using nuvexia::perception::AWAY_FROM_TOUCH;
using nuvexia::perception::GO_TO_TOUCH;
using nuvexia::perception::HingeInfo;
using nuvexia::perception::IN_TOUCH;
using Inputs = PerceptionApp::ToiletSmInputs;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

HingeInfo Hinge() {
  HingeInfo h;
  h.hinge_axis_point = Eigen::Vector3f::Zero();
  h.hinge_axis_n = -Eigen::Vector3f::UnitY();  // x turned towards +z
  h.axis_ref1 = Eigen::Vector3f::UnitX();
  h.axis_ref2 = h.hinge_axis_n.cross(h.axis_ref1);
  h.min_angle_deg = 0.0f;
  h.max_angle_deg = 90.0f;
  h.handle_pt = Eigen::Vector3f(0.5f, 0.0f, 0.0f);
  h.handle_pt_valid = true;
  return h;
}

// The point `radius` from the hinge at `deg` about it.
Eigen::Vector3f AtAngle(double deg, double radius = 0.5) {
  namespace tsp = nuvexia::perception::toilet_status_points;
  return static_cast<float>(radius) *
         tsp::SurfaceDirection(tsp::HingeFrameOf(Hinge()), static_cast<float>(deg));
}

Inputs In(float angle, bool near, double stamp = 1.0, float a_h = kNaN) {
  Inputs in;
  in.hinge = Hinge();
  in.hinge_ok = true;
  in.tcp_ok = true;
  in.a0 = 0.0f;
  in.a1 = 90.0f;
  in.angle = angle;
  in.measured = angle;
  in.measured_accepted = !std::isnan(angle);
  in.a_h = a_h;
  in.stamp = stamp;
  // Near: on the handle, where the measured part holds it.
  in.tcp = near ? AtAngle(std::isnan(angle) ? 30.0 : angle) : AtAngle(30.0, 1.5);
  return in;
}

// A step early in contact: the part measured at `measured_deg` with the TCP
// on its handle, the tracker not yet mature.
Inputs Young(double stamp, float measured_deg = 30.0f) {
  Inputs in = In(kNaN, true, stamp);
  in.measured = measured_deg;
  in.measured_accepted = true;
  in.tcp = AtAngle(measured_deg);
  return in;
}

// A step with the part tracked and measured as given and the TCP at
// `tcp_deg` on a circle of `radius` about the hinge (the handle's: 0.5).
Inputs At(float tracked, float measured, double tcp_deg, double stamp, double radius = 0.5) {
  Inputs in = In(tracked, false, stamp);
  in.measured = measured;
  in.measured_accepted = !std::isnan(measured);
  in.tcp = AtAngle(tcp_deg, radius);
  in.a_h = nuvexia::perception::HingeAngleOfPoint(in.hinge, in.tcp);
  return in;
}

// Whether a line at `level` holds `text`.
bool Logged(const tsp_test::LogCapture& log, const std::string& level, const std::string& text) {
  for (const auto& line : log.At(level)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The step at which a task ended, and how.
struct Ending {
  std::string status = "IN_PROGRESS";
  int step = -1;  // index of the ending step; -1: none
};

Ending Play(TestApp& app, bool open, const std::vector<Inputs>& steps) {
  Ending e;
  for (size_t i = 0; i < steps.size() && e.step < 0; ++i) {
    const auto r = open ? app.StepOpenTaskSmEx(steps[i]) : app.StepCloseTaskSmEx(steps[i]);
    if (r.status != "IN_PROGRESS") e = {r.status, static_cast<int>(i)};
  }
  return e;
}

// Seconds between the steps of a scripted task: exact in binary, so that
// the stamps' advances add up to the time-out exactly.
constexpr double kStepS = 0.125;

// The hook takes the handle at `from` and carries the part to `to` in 5
// degree steps kStepS apart from stamp 1.0, riding 10 degrees ahead of it;
// then it lets go (one step far from the handle).
std::vector<Inputs> CarryAndLetGo(float from, float to) {
  std::vector<Inputs> steps;
  const float dir = to > from ? 5.0f : -5.0f;
  for (float a = from; dir * (to - a) >= 0; a += dir) steps.push_back(At(a, a, a + 2 * dir, 0));
  steps.push_back(At(to, to, 30, 0, 1.5));
  for (size_t i = 0; i < steps.size(); ++i) steps[i].stamp = 1.0 + kStepS * static_cast<double>(i);
  return steps;
}

// A step after the arm let go: the TCP far off, the part measured at
// `measured_deg` (taken in by the tracker) or not at all (NaN).
Inputs Resting(float measured_deg, double stamp) {
  Inputs in = At(kNaN, measured_deg, 30, stamp, 1.5);
  in.a_h = kNaN;
  return in;
}

class Sm : public ::testing::Test {
 protected:
  void SetUp() override { app.ResetToiletTask(); }
  TestApp app;
};

TEST(SmGeometry, HandleTurnsAboutTheHingeAndNearHandleBoundsHold) {
  Eigen::Vector3f p;
  ASSERT_TRUE(nuvexia::perception::CalcHandlePointAtAngle(Hinge(), 90.0f, p));
  EXPECT_TRUE(p.isApprox(Eigen::Vector3f(0, 0, 0.5f), 1e-5f)) << p.transpose();

  struct Case {
    const char* what;
    Eigen::Vector3f tcp;
    float near_dist, margin;
    bool near;
  };
  const Case cases[] = {
      {"inside the range", AtAngle(45), 0.2f, 10.0f, true},
      {"on the lower bound", AtAngle(10.0 + 1e-4), 0.2f, 10.0f, true},
      {"below the lower bound", AtAngle(9.0), 0.2f, 10.0f, false},
      {"on the upper bound", AtAngle(80.0 - 1e-4), 0.2f, 10.0f, true},
      {"NaN margin acts as 0", AtAngle(5.0), 0.2f, kNaN, true},
      {"negative margin acts as 0", AtAngle(-1.0), 0.2f, -5.0f, false},
      {"margins closing the range", AtAngle(45), 0.2f, 45.0f, false},
      {"distance equal to the near distance", Eigen::Vector3f(0.75f, 0, 0), 0.25f, 0.0f, false},
      {"just inside the near distance", Eigen::Vector3f(0.75f, 0, 0), 0.26f, 0.0f, true},
      {"on the hinge axis", Eigen::Vector3f(0, 0.3f, 0), 5.0f, 0.0f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        nuvexia::perception::IsTcpNearHandle(Hinge(), true, true, c.tcp, c.near_dist, c.margin),
        c.near)
        << c.what;
  }
  HingeInfo no_handle = Hinge();
  no_handle.handle_pt_valid = false;
  EXPECT_FALSE(
      nuvexia::perception::IsTcpNearHandle(no_handle, true, true, AtAngle(45), 1.0f, 0.0f));
  EXPECT_FALSE(nuvexia::perception::IsTcpNearHandle(Hinge(), true, false, AtAngle(45), 1.0f, 0.0f));
}

// GO_TO_TOUCH verdicts: persistence, the middle angle and pass_now.
TEST_F(Sm, GoToTouchCompletesAfterPersistingPastTheMiddle) {
  struct Case {
    int persist;
    std::vector<float> angles;
    std::vector<const char*> status;
  };
  const Case cases[] = {
      {3, {50, 50, 50}, {"IN_PROGRESS", "IN_PROGRESS", "COMPLETE"}},
      {3, {50, 45, 50, 50}, {"IN_PROGRESS", "IN_PROGRESS", "IN_PROGRESS", "IN_PROGRESS"}},
      // A step that measured nothing neither advances nor breaks the run.
      {3, {50, kNaN, 50, 50}, {"IN_PROGRESS", "IN_PROGRESS", "IN_PROGRESS", "COMPLETE"}},
      {0, {50}, {"COMPLETE"}},
      {-2, {50}, {"COMPLETE"}},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    app.config_.toilet_sm_s0_angle_persist_frames = c.persist;
    for (size_t i = 0; i < c.angles.size(); ++i) {
      const auto r = app.StepOpenTaskSmEx(In(c.angles[i], false));
      EXPECT_EQ(r.status, c.status[i]) << "persist " << c.persist << " step " << i;
      EXPECT_EQ(r.pass_now, r.status == "COMPLETE");
      EXPECT_FALSE(r.retry_now);
    }
  }
  // Only steps that measured the part past the middle with a mature track
  // count: a tracked angle past it over a measurement short of it, or
  // without a mature track, breaks the run.
  for (const Inputs& breaker : {At(50, 40, 120, 1.0, 1.5), At(kNaN, 50, 120, 1.0, 1.5)}) {
    app.ResetToiletTask();
    app.config_.toilet_sm_s0_angle_persist_frames = 2;
    EXPECT_EQ(app.StepOpenTaskSmEx(In(50, false)).status, "IN_PROGRESS");
    EXPECT_EQ(app.StepOpenTaskSmEx(breaker).status, "IN_PROGRESS");
    EXPECT_EQ(app.StepOpenTaskSmEx(In(50, false)).status, "IN_PROGRESS");
    EXPECT_EQ(app.StepOpenTaskSmEx(In(50, false)).status, "COMPLETE");
  }
  // The close machine counts angles below the middle.
  app.ResetToiletTask();
  app.config_.toilet_sm_s0_angle_persist_frames = 1;
  EXPECT_EQ(app.StepCloseTaskSmEx(In(50, false)).status, "IN_PROGRESS");
  EXPECT_EQ(app.StepCloseTaskSmEx(In(40, false)).status, "COMPLETE");
}

// IN_TOUCH verdicts of the open machine: threshold and plane guard.
TEST_F(Sm, OpenInTouchFailsOnTheTcpAheadOfTheLidUnlessGuardedByThePlane) {
  struct Case {
    const char* what;
    float a_h, dist, guard;
    const char* status;
  };
  const Case cases[] = {
      {"diff at the threshold", 50, 0.5f, 0.1f, "IN_PROGRESS"},
      {"diff above, TCP off the plane", 51, 0.5f, 0.1f, "FAILURE"},
      {"diff above, TCP on the plane", 51, 0.05f, 0.1f, "IN_PROGRESS"},
      {"distance equal to the guard", 51, 0.1f, 0.1f, "IN_PROGRESS"},
      {"guard switched off", 51, 0.05f, 0.0f, "FAILURE"},
      {"NaN distance never guards", 51, kNaN, 0.1f, "FAILURE"},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    app.config_.toilet_sm_s1_tcp_plane_dist_thresh_m = c.guard;
    ASSERT_EQ(app.StepOpenTaskSmEx(Young(1.0)).status, "IN_PROGRESS");
    ASSERT_EQ(app.touch_state, IN_TOUCH);
    Inputs in = In(30, true, 1.1, c.a_h);
    in.tcp_plane_dist = c.dist;
    const auto r = app.StepOpenTaskSmEx(in);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.retry_now, r.status == "FAILURE") << c.what;
  }
}

// Before contact, a TCP come to the handle's circle with nothing measured of
// the part ends the task "no mature angle" after the time-out on the clouds'
// stamps; without a time base, after twice P0 such steps. A part measured at
// the handle never ends so.
TEST_F(Sm, NothingMeasuredAtTheHandleFailsAfterTheTimeoutOrTheStepBound) {
  std::vector<double> quarter;  // 0.25 s apart
  for (int i = 0; i < 40; ++i) quarter.push_back(1000.0 + 0.25 * i);
  const std::vector<double> zeros(40, 0.0);
  std::vector<double> back = quarter;
  for (size_t i = 10; i < back.size(); ++i) back[i] -= 100.0;  // a jump back at step 10
  // Stamps creeping 1 ms or 1 us a step: each step counts as the tracker's
  // shortest step (5 ms), so the 3 s run out after 600 steps (601: the sum of
  // 600 steps of 5 ms lies a hair under 3 in binary).
  std::vector<double> ms, us;
  for (int i = 0; i < 610; ++i) {
    ms.push_back(1000.0 + 1e-3 * i);
    us.push_back(1000.0 + 1e-6 * i);
  }
  struct Case {
    const char* what;
    double timeout;
    std::vector<double> stamps;
    bool measured;
    int ends_at;  // index of the FAILURE step; -1: none
  };
  const Case cases[] = {
      {"unmeasured, 0.25 s apart", 3.0, quarter, false, 12},
      {"unmeasured, stamps 0", 3.0, zeros, false, 5},
      {"unmeasured, stamps jumping back", 3.0, back, false, 13},
      {"unmeasured, time-out 0", 0.0, quarter, false, 0},
      {"unmeasured, time-out -1, stamps 0", -1.0, zeros, false, 5},
      {"unmeasured, stamps creeping 1 ms", 3.0, ms, false, 601},
      {"unmeasured, stamps creeping 1 us", 3.0, us, false, 601},
      {"measured at the handle", 3.0, quarter, true, -1},
      {"measured at the handle, time-out 0, stamps 0", 0.0, zeros, true, -1},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    app.config_.toilet_sm_in_touch_no_angle_timeout_s = c.timeout;
    app.config_.toilet_sm_s0_angle_persist_frames = 3;
    tsp_test::LogCapture log;
    std::vector<Inputs> steps;
    // The TCP on the handle's circle; a measured part stands elsewhere, so
    // that no contact begins.
    for (double stamp : c.stamps) steps.push_back(At(kNaN, c.measured ? 70.0f : kNaN, 30, stamp));
    const Ending e = Play(app, true, steps);
    EXPECT_EQ(e.step, c.ends_at) << c.what;
    EXPECT_EQ(app.touch_state, GO_TO_TOUCH) << c.what;
    EXPECT_EQ(Logged(log, "WARN", "no mature angle → FAILURE retry"), c.ends_at >= 0) << c.what;
  }
}

// Nothing completes while the hook is on the part: a hook sliding below a
// lid measured standing at 80 degrees has slipped (logged), and the task
// ends FAILURE once the hook is gone, whatever the tracker's gate (noise 7
// deg, or a Mahalanobis limit of 5 with noise 4.5 deg: both wider than the
// close threshold) and with a close threshold the lid meets at the hook.
TEST_F(Sm, CloseNeverCompletesWhileTheHookIsOnThePart) {
  struct Case {
    const char* what;
    double noise_deg, mahal, success_diff;
  };
  const Case cases[] = {
      {"shipped settings", 3.0, 3.0, -20.0},
      {"tracker noise 7 deg", 7.0, 3.0, -20.0},
      {"Mahalanobis 5, noise 4.5 deg", 4.5, 5.0, -20.0},
      {"close threshold +5 deg", 3.0, 3.0, 5.0},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    app.toilet_angle_kf.config.measure_noise_deg = c.noise_deg;
    app.toilet_angle_kf.config.mahal_threshold = c.mahal;
    app.config_.toilet_sm_s1_close_success_diff_deg = c.success_diff;
    tsp_test::LogCapture log;
    std::vector<Inputs> steps;
    for (int tcp = 78; tcp >= 0; tcp -= 2) steps.push_back(At(80, 80, tcp, 0));
    for (int i = 0; i < 10; ++i) steps.push_back(Resting(80, 0));
    for (size_t i = 0; i < steps.size(); ++i) {
      steps[i].stamp = 1.0 + 0.1 * static_cast<double>(i);
      steps[i].tcp_plane_dist = 0.5f;
    }
    const Ending e = Play(app, false, steps);
    EXPECT_EQ(e.status, "FAILURE") << c.what;
    EXPECT_EQ(app.touch_state, AWAY_FROM_TOUCH) << c.what;
    EXPECT_TRUE(Logged(log, "WARN", "the hook slips below the part, no COMPLETE")) << c.what;
  }
}

// Contact: entered only at the handle where the measured part holds it,
// held while the TCP stays on the handle past either end of the range.
TEST_F(Sm, ContactStartsAtTheMeasuredHandleAndHoldsPastTheRangeEnds) {
  // A close task, the lid measured (and tracked) at 80 degrees: a TCP on the
  // handle's circle at 40 degrees (0.34 m from the handle) is on its way,
  // not on the handle; the TCP 40 degrees below the lid must not complete
  // the task.
  Inputs short_of_handle = In(80, true, 1.0, 40);
  short_of_handle.tcp = AtAngle(40.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(app.StepCloseTaskSmEx(short_of_handle).status, "IN_PROGRESS");
    EXPECT_EQ(app.touch_state, GO_TO_TOUCH);
  }
  // Nor does a step without a measurement let the circle alone decide: the
  // tracked lid, give or take the tracker's gate, is still far from the TCP;
  // and a step that knows nothing of the lid begins no contact at all.
  Inputs unmeasured = short_of_handle;
  unmeasured.measured = kNaN;
  EXPECT_EQ(app.StepCloseTaskSmEx(unmeasured).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, GO_TO_TOUCH);
  EXPECT_EQ(app.StepCloseTaskSmEx(short_of_handle).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, GO_TO_TOUCH);
  Inputs unknown = unmeasured;
  unknown.angle = kNaN;
  unknown.tcp = AtAngle(60.0);
  app.StepCloseTaskSmEx(unknown);
  EXPECT_EQ(app.touch_state, GO_TO_TOUCH);
  // Within the gate of the tracked lid a step without a measurement begins
  // contact.
  Inputs tracked_close = At(60, kNaN, 57, 1.0);
  app.StepCloseTaskSmEx(tracked_close);
  EXPECT_EQ(app.touch_state, IN_TOUCH);

  // On the handle at the top of the range, the hook riding a few degrees
  // ahead of the lid: in contact, and still in contact there.
  app.ResetToiletTask();
  Inputs at_top = In(75, true, 1.0, 79);
  app.StepOpenTaskSmEx(at_top);
  ASSERT_EQ(app.touch_state, IN_TOUCH);
  for (double a_h : {84.0, 92.0, 94.0}) {
    Inputs past = In(static_cast<float>(a_h - 4.0), true, 1.1, static_cast<float>(a_h));
    past.tcp = AtAngle(a_h, 0.52);
    EXPECT_EQ(app.StepOpenTaskSmEx(past).status, "IN_PROGRESS") << a_h;
    EXPECT_EQ(app.touch_state, IN_TOUCH) << a_h;
  }
}

// A task started again ("init") while the hook carries the lid past the
// approach window towards the top of its range: the hook at the handle of
// the measured lid is contact, so nothing completes until it lets go, then
// the lid's resting readings complete it. Whatever the readings say, a hook
// on the handle's circle completes nothing before contact either.
TEST_F(Sm, ARepeatedInitCompletesOnlyOnceTheHookLetsGo) {
  app.config_.toilet_sm_s0_angle_persist_frames = 3;
  app.config_.toilet_sm_s2_angle_persist_frames = 3;
  std::vector<Inputs> steps;
  for (float a = 78.0f; a <= 88.0f; a += 1.0f) steps.push_back(At(a, a, a + 4.0f, 0));
  for (int i = 0; i < 5; ++i) steps.push_back(Resting(88, 0));
  for (size_t i = 0; i < steps.size(); ++i) steps[i].stamp = 1.0 + 0.1 * static_cast<double>(i);
  const size_t let_go = 11;  // the first resting step
  Ending e;
  for (size_t i = 0; i < steps.size() && e.step < 0; ++i) {
    const auto r = app.StepOpenTaskSmEx(steps[i]);
    if (i < let_go) {
      EXPECT_EQ(app.touch_state, IN_TOUCH) << i;
    }
    EXPECT_FALSE(r.pass_now) << i;
    if (r.status != "IN_PROGRESS") e = {r.status, static_cast<int>(i)};
  }
  EXPECT_EQ(e.status, "COMPLETE");
  EXPECT_GE(e.step, static_cast<int>(let_go));

  // Readings of a lid past the middle (a tracker seeded by something else),
  // the hook on the handle's circle low in the range: no contact with that
  // lid, and no COMPLETE while the hook is there; once it has gone, the
  // readings decide.
  app.ResetToiletTask();
  std::vector<Inputs> seeded;
  for (int i = 0; i < 6; ++i) seeded.push_back(At(85, 85, 20, 1.0 + 0.1 * i));
  const Ending on_circle = Play(app, true, seeded);
  EXPECT_EQ(on_circle.step, -1);
  EXPECT_EQ(app.touch_state, GO_TO_TOUCH);
  const auto gone = app.StepOpenTaskSmEx(At(85, 85, 20, 1.7, 1.5));
  EXPECT_EQ(gone.status, "COMPLETE");
  EXPECT_TRUE(gone.pass_now);
}

// A reading the tracker refused, and the one that restarted a track that had
// lost the part, change no contact and no run until a following step agrees
// with it.
TEST_F(Sm, ReadingsNotTakenInChangeNothingUntilAFollowingStepAgrees) {
  auto misread = [](float tracked, double tcp_deg, double stamp) {
    Inputs in = At(tracked, 110, tcp_deg, stamp);
    in.measured_accepted = false;
    return in;
  };
  // In contact: refused while tracked, then restarting the track (nothing
  // tracked, the TCP on the handle's circle): contact holds; the next step
  // agreeing with it, taken in, ends it.
  ASSERT_EQ(app.StepOpenTaskSmEx(At(30, 30, 34, 1.0)).status, "IN_PROGRESS");
  ASSERT_EQ(app.StepOpenTaskSmEx(At(32, 32, 36, 1.1)).status, "IN_PROGRESS");
  ASSERT_TRUE(app.touch_contact);
  EXPECT_EQ(app.StepOpenTaskSmEx(misread(35, 39, 1.2)).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, IN_TOUCH);
  EXPECT_EQ(app.StepOpenTaskSmEx(misread(kNaN, 42, 2.3)).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, IN_TOUCH);
  Inputs agreed = misread(kNaN, 45, 2.4);
  agreed.measured_accepted = true;
  app.StepOpenTaskSmEx(agreed);
  EXPECT_EQ(app.touch_state, AWAY_FROM_TOUCH);

  // Refused, it begins no contact.
  app.ResetToiletTask();
  app.StepOpenTaskSmEx(misread(kNaN, 100, 1.0));
  EXPECT_EQ(app.touch_state, GO_TO_TOUCH);

  // Before contact, refused readings past the middle advance no run.
  app.ResetToiletTask();
  app.config_.toilet_sm_s0_angle_persist_frames = 1;
  Inputs past = At(70, 70, 30, 1.0, 1.5);
  past.measured_accepted = false;
  EXPECT_EQ(app.StepOpenTaskSmEx(past).status, "IN_PROGRESS");
  EXPECT_EQ(app.s0_angle_count, 0);
  past.measured_accepted = true;
  EXPECT_EQ(app.StepOpenTaskSmEx(past).status, "COMPLETE");

  // After the arm let go the tracker, lagging, refuses a part that sprang
  // back: the first reading counts nothing, the next, agreeing with it, does
  // (steps without a reading between them do not part them).
  app.ResetToiletTask();
  std::vector<Inputs> steps = CarryAndLetGo(10, 80);
  for (const Inputs& in : steps) app.StepOpenTaskSmEx(in);
  ASSERT_EQ(app.touch_state, AWAY_FROM_TOUCH);
  Inputs back = Resting(5, 3.0);
  back.measured_accepted = false;
  app.StepOpenTaskSmEx(back);
  EXPECT_EQ(app.s2_bad_count, 0);
  app.StepOpenTaskSmEx(Resting(kNaN, 3.1));
  back.stamp = 3.2;
  app.StepOpenTaskSmEx(back);
  EXPECT_EQ(app.s2_bad_count, 1);
}

// In contact, the TCP is judged against the part only on a step that
// measured it: the tracker's prediction of a part the lidar cannot see
// lags an arm that moves it faster than before.
TEST_F(Sm, InTouchJudgesTheTcpOnlyAgainstAMeasuredPart) {
  ASSERT_EQ(app.StepOpenTaskSmEx(In(30, true, 1.0, 32)).status, "IN_PROGRESS");
  ASSERT_EQ(app.touch_state, IN_TOUCH);
  Inputs predicted = In(30, true, 1.1, 60);
  predicted.measured = kNaN;
  EXPECT_EQ(app.StepOpenTaskSmEx(predicted).status, "IN_PROGRESS");
  // A tracker lagging a lid the hook carries fails nothing.
  EXPECT_EQ(app.StepOpenTaskSmEx(At(20, 45, 50, 1.2)).status, "IN_PROGRESS");
  // The lid measured left behind by the hook (still within reach) fails.
  const auto left_behind = app.StepOpenTaskSmEx(At(45, 30, 51, 1.3));
  EXPECT_EQ(app.touch_state, IN_TOUCH);
  EXPECT_EQ(left_behind.status, "FAILURE");
}

// AWAY_FROM_TOUCH: persistence, the start side, and steps without an angle.
TEST_F(Sm, AwayFromTouchVerdictsCountOnlyStepsWithAnAngle) {
  auto enter_away = [&] {
    app.ResetToiletTask();
    app.StepOpenTaskSmEx(Young(1.0));                         // 0 -> 1
    app.StepOpenTaskSmEx(Young(1.1));                         // contact
    const auto r = app.StepOpenTaskSmEx(In(70, false, 1.2));  // 1 -> 2, counts still 0
    EXPECT_EQ(app.touch_state, AWAY_FROM_TOUCH);
    EXPECT_EQ(r.status, "IN_PROGRESS");
  };
  struct Case {
    const char* what;
    std::vector<float> angles;
    const char* last;
  };
  const Case cases[] = {
      {"three steps past the middle", {70, 70, 70}, "COMPLETE"},
      {"a part at the middle is on neither side", {45, 45, 45}, "IN_PROGRESS"},
      {"three steps on the start side", {20, 20, 20}, "FAILURE"},
      {"bad count wins over the frame count", {70, 20, 20, 20}, "FAILURE"},
      {"steps without an angle never complete", {kNaN, kNaN, kNaN, kNaN, kNaN}, "IN_PROGRESS"},
      {"a missing angle neither breaks nor advances the bad run", {20, 20, kNaN, 20}, "FAILURE"},
      {"a missing angle neither breaks nor advances the good run", {70, kNaN, 70, 70}, "COMPLETE"},
      {"every second angle missing, part fallen back", {20, kNaN, 20, kNaN, 20}, "FAILURE"},
      {"a step on the start side breaks the good run", {70, 70, 20, 70, 70}, "IN_PROGRESS"},
  };
  for (const auto& c : cases) {
    enter_away();
    std::string status;
    for (float a : c.angles) status = app.StepOpenTaskSmEx(In(a, false, 1.3)).status;
    EXPECT_EQ(status, c.last) << c.what;
  }
}

// After the TCP has left, only the steps' own evidence counts: a tracker
// still predicting the old angle neither completes the task nor hides a part
// that has sprung back to its start.
TEST_F(Sm, AwayFromTouchJudgesTheStepsEvidenceNotTheTrackersPrediction) {
  struct Case {
    const char* what;
    bool open;
    float tracked;
    float measured;
    bool taken;
    const char* last;
  };
  // A part that sprang back is refused by the tracker that still tracks
  // it where the hook left it: its readings count from the second on.
  const Case cases[] = {
      {"open: prediction past the middle, no evidence", true, 80, kNaN, false, "IN_PROGRESS"},
      {"open: the lid fell back closed", true, 80, 0, false, "FAILURE"},
      {"open: the lid stays open", true, 80, 82, true, "COMPLETE"},
      {"close: the lid sprang back open", false, 10, 90, false, "FAILURE"},
      {"close: the lid lies closed", false, 10, 8, true, "COMPLETE"},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    for (const Inputs& in : c.open ? CarryAndLetGo(10, 80) : CarryAndLetGo(80, 10)) {
      c.open ? app.StepOpenTaskSmEx(in) : app.StepCloseTaskSmEx(in);
    }
    ASSERT_EQ(app.touch_state, AWAY_FROM_TOUCH) << c.what;
    std::string status;
    for (int i = 0; i < 4; ++i) {
      Inputs in = Resting(c.measured, 3.0 + 0.1 * i);
      in.angle = c.tracked;
      in.measured_accepted = c.taken && std::isfinite(c.measured);
      status = (c.open ? app.StepOpenTaskSmEx(in) : app.StepCloseTaskSmEx(in)).status;
    }
    EXPECT_EQ(status, c.last) << c.what;
  }
}

// After the arm let go: P2 resting readings in a row decide; steps that
// bring neither run on end the task "no resting angle" after twice P2 of
// them and the time-out over them, the steps alone when the stamps tell no
// time. The time-out never cuts a run short.
TEST_F(Sm, ReleaseEndsOnRestingReadingsOrWithinTheStepBound) {
  struct After {
    float measured;  // NaN: unmeasured
    double gap_s;    // from the step before; NaN: stamp 0
  };
  auto every = [](int n, After a) { return std::vector<After>(static_cast<size_t>(n), a); };
  // Stamps creeping 1 ms a step count as the tracker's shortest step, 5 ms:
  // the 3 s run out after 600 steps (601, the sum a hair under 3 in binary).
  std::vector<After> jump_back = every(20, {kNaN, kStepS});
  jump_back[0].gap_s = -100.0;
  std::vector<After> every_third = every(20, {kNaN, kStepS});
  for (size_t i = 2; i < every_third.size(); i += 3) every_third[i].measured = 2;
  struct Case {
    const char* what;
    double timeout;
    int p2;
    std::vector<After> after;
    const char* status;
    int ends_at;  // 1-based step after the one that let go
  };
  const Case cases[] = {
      {"stamps 0, unmeasured", 3.0, 3, every(20, {kNaN, kNaN}), "FAILURE", 6},
      {"stamps jumping back 100 s, unmeasured", 3.0, 3, jump_back, "FAILURE", 6},
      {"0.125 s apart, unmeasured", 3.0, 3, every(40, {kNaN, kStepS}), "FAILURE", 24},
      {"1.9 s apart, unmeasured", 3.0, 3, every(20, {kNaN, 1.9}), "FAILURE", 6},
      {"stamps creeping 1 ms, unmeasured", 3.0, 3, every(610, {kNaN, 1e-3}), "FAILURE", 601},
      {"stamps creeping 1 us, unmeasured", 3.0, 3, every(610, {kNaN, 1e-6}), "FAILURE", 601},
      {"time-out 0, measured closed", 0.0, 3, every(10, {2, 0.1}), "COMPLETE", 3},
      {"time-out -1, measured closed", -1.0, 3, every(10, {2, 0.1}), "COMPLETE", 3},
      {"P2 40, measured closed", 3.0, 40, every(50, {2, 0.1}), "COMPLETE", 40},
      {"1.9 s apart, measured closed", 3.0, 3, every(10, {2, 1.9}), "COMPLETE", 3},
      {"measured closed every 3rd step, time-out 3", 3.0, 3, every_third, "COMPLETE", 9},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    app.config_.toilet_sm_in_touch_no_angle_timeout_s = c.timeout;
    app.config_.toilet_sm_s2_angle_persist_frames = c.p2;
    std::vector<Inputs> steps = CarryAndLetGo(80, 10);
    for (Inputs& in : steps) in.stamp += 1000.0;  // room for a jump back
    const size_t let_go = steps.size() - 1;
    double stamp = steps.back().stamp;
    for (const After& a : c.after) {
      stamp = std::isnan(a.gap_s) ? 0.0 : stamp + a.gap_s;
      steps.push_back(Resting(a.measured, stamp));
    }
    const Ending e = Play(app, false, steps);
    EXPECT_EQ(e.status, c.status) << c.what;
    EXPECT_EQ(e.step - static_cast<int>(let_go), c.ends_at) << c.what;
  }
}

// A reading where the part stands together with the other part (a shared
// one, or a plane or resting angle there), once the arm has let go: read
// only where the lidar last measured the part before (within the
// tracker's measurement noise), from points the other part alone does not
// explain better, and with what the other part alone cannot show (the part
// in front of it as first seen alone, or gone from where it lay), however
// far the track's gate reaches: the lid alone, after a seat fell back
// unseen, reads where the seat leaned, and the track takes that in.
TEST_F(Sm, AReadingWhereThePartsStandTogetherAfterTheReleaseNeedsItsOwnEvidence) {
  namespace tsp = nuvexia::perception::toilet_status_points;
  const std::vector<Inputs> steps = CarryAndLetGo(60, 100);
  for (const Inputs& in : steps) {
    app.toilet_angle_kf.Update(in.measured, in.stamp);
    app.StepOpenTaskSmEx(in);
  }
  ASSERT_EQ(app.touch_state, AWAY_FROM_TOUCH);
  const double stamp = steps.back().stamp + kStepS;
  struct Case {
    const char* what;
    float deg;
    bool fitted;  // a plane or resting angle there, not a shared one
    bool own_support;
    bool stands_out;
    bool left_start;
    bool read;
  };
  const Case cases[] = {
      {"shared, in front of the other part seen alone", 101.0f, false, true, true, false, true},
      {"shared, gone from where it lay", 101.0f, false, true, false, true, true},
      {"shared, neither (the lid alone)", 101.0f, false, true, false, false, false},
      {"shared, the other part explaining the points better", 101.0f, false, false, true, true,
       false},
      {"shared, 5 degrees past where it was let go", 105.0f, false, true, true, true, false},
      {"fitted there, neither", 101.0f, true, true, false, false, false},
      {"fitted there, in front of the other part seen alone", 101.0f, true, true, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The track, moving when let go, would take each in.
    ASSERT_TRUE(app.toilet_angle_kf.WouldTakeIn(c.deg, stamp));
    tsp::StatusStepResult step;
    step.ok = true;
    (c.fitted ? step.measured_deg : step.shared_deg) = c.deg;
    step.shared_own_support = c.own_support;
    step.together = true;
    step.stands_out = c.stands_out;
    step.left_start = c.left_start;
    const float read = app.ReadingOf(step, stamp);
    if (c.read) {
      EXPECT_FLOAT_EQ(read, c.deg);
    } else {
      EXPECT_TRUE(std::isnan(read)) << read;
    }
  }
}

// While the hook holds the part, a plane or resting angle where the part
// stands together with the other part counts only where the part's track
// arrived: one reading of the other part (the lid at 97 while the hook
// carries the seat at 57, its track lost edge-on) starts no track and ends
// no contact. Elsewhere a reading counts as it stands.
TEST_F(Sm, BeforeTheReleaseAReadingWhereThePartsStandTogetherStartsNoTrack) {
  namespace tsp = nuvexia::perception::toilet_status_points;
  std::vector<Inputs> steps = CarryAndLetGo(0, 40);
  steps.pop_back();  // still held
  for (const Inputs& in : steps) {
    app.toilet_angle_kf.Update(in.measured, in.stamp);
    app.StepOpenTaskSmEx(in);
  }
  ASSERT_EQ(app.touch_state, IN_TOUCH);
  // Unmeasured for longer than the track lives.
  const double stamp = steps.back().stamp + 2.0 * app.toilet_angle_kf.config.died_duration_s + 1.0;
  tsp::StatusStepResult step;
  step.ok = true;
  step.measured_deg = 97.0f;
  step.together = true;
  EXPECT_TRUE(std::isnan(app.ReadingOf(step, stamp)));
  step.together = false;
  EXPECT_FLOAT_EQ(app.ReadingOf(step, stamp), 97.0f);
}

// Whole tasks in which the arm's position alone would give a verdict the
// lidar did not see: none may complete, each must fail, within a bounded
// number of steps once the hook has left the part.
TEST_F(Sm, TasksTheLidarSawGoWrongFailAndNeverComplete) {
  app.config_.toilet_sm_s2_angle_persist_frames = 3;
  app.config_.toilet_sm_in_touch_no_angle_timeout_s = 3.0;
  // The hook takes the handle at `from`, then travels to `to` in 5 degree
  // steps while the part stays at `part_deg` (lost every `lost`-th step),
  // then goes far off.
  auto slip = [](float from, float to, float part_deg, int lost) {
    std::vector<Inputs> steps;
    const float dir = to > from ? 5.0f : -5.0f;
    for (float tcp = from; dir * (to - tcp) >= 0; tcp += dir) {
      steps.push_back(At(part_deg, part_deg, tcp, 0));
    }
    for (int i = 0; i < 10; ++i) steps.push_back(At(part_deg, part_deg, 30, 0, 1.5));
    for (size_t i = 0; i < steps.size(); ++i) {
      steps[i].stamp = 1.0 + kStepS * static_cast<double>(i);
      if (lost > 0 && (i + 1) % lost == 0) steps[i].measured = kNaN;
    }
    return steps;
  };
  // The hook carries the part to `to`, lets go, and the part is measured at
  // `rest` (lost every `lost`-th step) or never again (NaN).
  auto fall_back = [](float from, float to, float rest, int lost, int away_steps) {
    std::vector<Inputs> steps = CarryAndLetGo(from, to);
    for (int i = 0; i < away_steps; ++i) {
      steps.push_back(Resting(rest, steps.back().stamp + kStepS));
      if (lost > 0 && (i + 1) % lost == 0) steps.back().measured = kNaN;
    }
    return steps;
  };
  // The hook touches the handle and is gone the step after.
  std::vector<Inputs> touch_and_go = {At(10, 10, 12, 1.0)};
  for (int i = 1; i <= 40; ++i) touch_and_go.push_back(Resting(10, 1.0 + kStepS * i));
  struct Case {
    const char* what;
    bool open;
    std::vector<Inputs> steps;
  };
  const Case cases[] = {
      {"close, the hook slips off the lid at 85", false, slip(85, 0, 85, 0)},
      {"close, slipping, every 3rd step unmeasured", false, slip(85, 0, 85, 3)},
      {"close, slipping, every 2nd step unmeasured", false, slip(85, 0, 85, 2)},
      {"open, the hook slips off the closed lid", true, slip(10, 90, 10, 0)},
      {"open, slipping, every 2nd step unmeasured", true, slip(10, 90, 10, 2)},
      {"open, the lid falls back, every 2nd step unmeasured", true, fall_back(10, 80, 5, 2, 40)},
      {"close, the lid springs back, every 2nd step unmeasured", false,
       fall_back(80, 10, 85, 2, 40)},
      {"open, the lid never measured after the arm let go", true, fall_back(10, 80, kNaN, 0, 40)},
      {"open, the hook touches and goes at once", true, touch_and_go},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    std::string status = "IN_PROGRESS";
    double let_go = -1.0;
    size_t end = 0;
    for (; end < c.steps.size() && status == "IN_PROGRESS"; ++end) {
      status = (c.open ? app.StepOpenTaskSmEx(c.steps[end]) : app.StepCloseTaskSmEx(c.steps[end]))
                   .status;
      if (let_go < 0 && app.touch_state == AWAY_FROM_TOUCH) let_go = c.steps[end].stamp;
    }
    EXPECT_EQ(status, "FAILURE") << c.what;
    // Ended at the latest the time-out after the hook left.
    ASSERT_GE(let_go, 0.0) << c.what;
    EXPECT_LE(c.steps[end - 1].stamp - let_go, 3.0 + 1e-6) << c.what;
  }
}

// The basic variants answer the extended steps' table, step for step.
TEST(SmBasic, BasicVariantsAnswerTheExtendedTable) {
  std::vector<Inputs> open_task = CarryAndLetGo(10, 80);
  for (int i = 0; i < 5; ++i) open_task.push_back(Resting(80, 3.0 + 0.1 * i));
  std::vector<Inputs> close_task = CarryAndLetGo(80, 10);
  for (int i = 0; i < 5; ++i) close_task.push_back(Resting(70, 3.0 + 0.1 * i));
  for (bool open : {true, false}) {
    TestApp extended, basic;
    extended.ResetToiletTask();
    basic.ResetToiletTask();
    std::vector<std::string> ex, ba;
    for (const Inputs& in : open ? open_task : close_task) {
      ex.push_back(open ? extended.StepOpenTaskSmEx(in).status
                        : extended.StepCloseTaskSmEx(in).status);
      ba.push_back(open ? basic.StepOpenTaskSm(in) : basic.StepCloseTaskSm(in));
    }
    EXPECT_EQ(ba, ex);
    EXPECT_EQ(ex.back(), open ? "COMPLETE" : "FAILURE");
  }
  TestApp app;
  app.ResetToiletTask();
  app.touch_state = 7;
  EXPECT_EQ(app.StepOpenTaskSm(In(30, true)), "IN_PROGRESS");
  EXPECT_EQ(app.StepOpenTaskSmEx(In(30, true)).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, 7);
}

// A time-out that is no finite number would never end a wait: the service's
// set-up refuses it with its reason, so the node does not start. 0 and less
// are the time-out's own meaning and start.
TEST(SmStartUp, ATimeOutThatIsNotFiniteFailsTheStartWithItsReason) {
  TempDir dir;
  struct Case {
    double timeout;
    const char* reason;  // nullptr: starts
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(),
       "toilet_sm_in_touch_no_angle_timeout_s is nan, not a finite number of seconds"},
      {std::numeric_limits<double>::infinity(),
       "toilet_sm_in_touch_no_angle_timeout_s is inf, not a finite number of seconds"},
      {-std::numeric_limits<double>::infinity(),
       "toilet_sm_in_touch_no_angle_timeout_s is -inf, not a finite number of seconds"},
      {0.0, nullptr},
      {-1.0, nullptr},
  };
  for (const auto& c : cases) {
    TestApp app;
    app.config_.toilet_sm_in_touch_no_angle_timeout_s = c.timeout;
    tsp_test::LogCapture log;
    EXPECT_EQ(app.SetUp(dir.path(), dir.path()), c.reason == nullptr) << c.timeout;
    if (c.reason) {
      EXPECT_TRUE(log.Has("ERROR", c.reason)) << c.timeout;
    }
  }
}
}  // namespace
}  // namespace status_points_test
