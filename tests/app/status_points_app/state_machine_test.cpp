// The open and close state machines and their geometry on a hand-made hinge:
// hinge along +y through the origin, angle 0 along +x, +90 along +z.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// IN_TOUCH verdicts of the open machine: threshold, plane guard, time-out.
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

TEST_F(Sm, InTouchWithoutAMatureAngleFailsOnlyAfterTheTimeoutWithATimeBase) {
  app.config_.toilet_sm_in_touch_no_angle_timeout_s = 3.0;
  EXPECT_EQ(app.StepOpenTaskSmEx(Young(10.0)).status, "IN_PROGRESS");
  EXPECT_EQ(app.StepOpenTaskSmEx(Young(12.9)).status, "IN_PROGRESS");
  EXPECT_EQ(app.StepOpenTaskSmEx(Young(13.0)).status, "FAILURE");
  // No time base: never.
  app.ResetToiletTask();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(app.StepOpenTaskSmEx(Young(0.0)).status, "IN_PROGRESS");
  // A time-out of 0 fails the very step that enters IN_TOUCH.
  app.ResetToiletTask();
  app.config_.toilet_sm_in_touch_no_angle_timeout_s = 0.0;
  EXPECT_EQ(app.StepCloseTaskSmEx(Young(5.0)).status, "FAILURE");
  // Close: a mature angle without a TCP angle still fails after the time-out.
  app.ResetToiletTask();
  app.config_.toilet_sm_in_touch_no_angle_timeout_s = 1.0;
  EXPECT_EQ(app.StepCloseTaskSmEx(In(60, true, 5.0)).status, "IN_PROGRESS");
  EXPECT_EQ(app.StepCloseTaskSmEx(In(60, true, 6.0)).status, "FAILURE");
}

// A close completes in contact only when the step measured the lid where
// the hook has taken it; the hook well below a lid measured where it stood
// has slipped off, and a tracker lagging a lid the hook carries is no
// evidence either.
TEST_F(Sm, CloseInTouchCompletesOnlyOnALidMeasuredWithTheHook) {
  struct Case {
    const char* what;
    float tracked, measured, tcp_deg, success_diff;
    const char* status;
  };
  const Case cases[] = {
      {"hook 21 deg below the measured lid", 60, 60, 39, -20, "IN_PROGRESS"},
      {"tracker lags the lid the hook carries", 85, 42, 40, -20, "IN_PROGRESS"},
      {"lid measured with the hook, threshold within the gate", 45, 40, 42, 5, "COMPLETE"},
      {"lid measured past the gate above the hook", 55, 55, 42, 5, "IN_PROGRESS"},
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    app.config_.toilet_sm_s1_close_success_diff_deg = c.success_diff;
    Inputs enter = At(c.tracked, c.measured, c.measured, 1.0);
    enter.a_h = kNaN;
    ASSERT_EQ(app.StepCloseTaskSmEx(enter).status, "IN_PROGRESS");
    ASSERT_EQ(app.touch_state, IN_TOUCH) << c.what;
    Inputs in = At(c.tracked, c.measured, c.tcp_deg, 1.1);
    in.tcp_plane_dist = 0.5f;
    const auto r = app.StepCloseTaskSmEx(in);
    EXPECT_EQ(app.touch_state, IN_TOUCH) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_FALSE(r.pass_now) << c.what;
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

// A part the hook holds cannot jump: a measurement the tracker refuses (the
// part read at a template it is not at) neither ends the contact nor judges
// the TCP, while the same reading taken in by the tracker (the part really
// stayed there) ends it.
TEST_F(Sm, MeasurementsTheTrackerRefusesAreNoEvidence) {
  auto misread = [](float tracked, double tcp_deg, double stamp, bool accepted) {
    Inputs in = At(tracked, 110, tcp_deg, stamp);
    in.measured_accepted = accepted;
    return in;
  };
  ASSERT_EQ(app.StepOpenTaskSmEx(At(30, 30, 34, 1.0)).status, "IN_PROGRESS");
  ASSERT_EQ(app.StepOpenTaskSmEx(At(32, 32, 36, 1.1)).status, "IN_PROGRESS");
  ASSERT_TRUE(app.touch_contact);
  EXPECT_EQ(app.StepOpenTaskSmEx(misread(35, 39, 1.2, false)).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, IN_TOUCH);
  // The tracker no longer answers: the handle's circle decides.
  EXPECT_EQ(app.StepOpenTaskSmEx(misread(kNaN, 42, 1.3, false)).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, IN_TOUCH);
  // Refused, it enters no contact either.
  app.ResetToiletTask();
  app.StepOpenTaskSmEx(misread(kNaN, 100, 1.0, false));
  EXPECT_EQ(app.touch_state, GO_TO_TOUCH);
  // Taken in, the part at 110 while the hook is at 42: the hook is off.
  app.ResetToiletTask();
  app.StepOpenTaskSmEx(At(30, 30, 34, 1.0));
  app.StepOpenTaskSmEx(At(32, 32, 36, 1.1));
  app.StepOpenTaskSmEx(misread(108, 42, 1.2, true));
  EXPECT_EQ(app.touch_state, AWAY_FROM_TOUCH);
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
      {"angle on the middle is not bad", {45, 45, 45}, "COMPLETE"},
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
  // The basic variant counts the same way.
  enter_away();
  std::string status;
  for (int i = 0; i < 4; ++i) status = app.StepOpenTaskSm(In(kNaN, false, 1.3));
  EXPECT_EQ(status, "IN_PROGRESS");
  for (int i = 0; i < 3; ++i) status = app.StepOpenTaskSm(In(70, false, 1.3));
  EXPECT_EQ(status, "COMPLETE");
}

// After the TCP has left, only the steps' own evidence counts: a tracker
// still predicting the old angle neither completes the task nor hides a part
// that has sprung back to its start.
TEST_F(Sm, AwayFromTouchJudgesTheStepsEvidenceNotTheTrackersPrediction) {
  auto enter_away = [&](bool open) {
    app.ResetToiletTask();
    auto step = [this, open](const Inputs& in) {
      return open ? app.StepOpenTaskSmEx(in) : app.StepCloseTaskSmEx(in);
    };
    step(Young(1.0));
    step(Young(1.1));
    step(In(kNaN, false, 1.2));
    EXPECT_EQ(app.touch_state, AWAY_FROM_TOUCH);
    return step;
  };
  struct Case {
    const char* what;
    bool open;
    float tracked;
    float measured;
    const char* last;
  };
  const Case cases[] = {
      {"open: prediction past the middle, no evidence", true, 80, kNaN, "IN_PROGRESS"},
      {"open: the lid fell back closed", true, 80, 0, "FAILURE"},
      {"open: the lid stays open", true, kNaN, 85, "COMPLETE"},
      {"close: the lid sprang back open", false, 0, 90, "FAILURE"},
      {"close: the lid lies closed", false, kNaN, 0, "COMPLETE"},
  };
  for (const auto& c : cases) {
    auto step = enter_away(c.open);
    std::string status;
    for (int i = 0; i < 3; ++i) {
      Inputs in = In(c.tracked, false, 1.3 + 0.1 * i);
      in.measured = c.measured;
      status = step(in).status;
    }
    EXPECT_EQ(status, c.last) << c.what;
  }
}

// Whole tasks in which the arm's position alone would give a verdict the
// lidar did not see: none may complete, each must fail, within a bounded
// number of steps once the hook has left the part.
TEST_F(Sm, TasksTheLidarSawGoWrongFailAndNeverComplete) {
  app.config_.toilet_sm_s2_angle_persist_frames = 3;
  app.config_.toilet_sm_in_touch_no_angle_timeout_s = 3.0;
  // The hook takes the handle at `from`, then travels to `to` in 5 degree
  // steps while the part stays at `part_deg` (lost every `lost`-th step),
  // then goes far off; 0.1 s per step.
  auto slip = [](float from, float to, float part_deg, int lost) {
    std::vector<Inputs> steps;
    const float dir = to > from ? 5.0f : -5.0f;
    for (float tcp = from; dir * (to - tcp) >= 0; tcp += dir) {
      steps.push_back(At(part_deg, part_deg, tcp, 1.0 + 0.1 * steps.size()));
    }
    for (int i = 0; i < 10; ++i) steps.push_back(At(part_deg, part_deg, 30, 0, 1.5));
    for (size_t i = 0; i < steps.size(); ++i) {
      steps[i].stamp = 1.0 + 0.1 * i;
      if (lost > 0 && (i + 1) % lost == 0) steps[i].measured = kNaN;
    }
    return steps;
  };
  // The hook carries the part to `to`, lets go, and the part is measured at
  // `rest` (lost every `lost`-th step) or never again (NaN).
  auto fall_back = [](float from, float to, float rest, int lost, int away_steps) {
    std::vector<Inputs> steps;
    const float dir = to > from ? 5.0f : -5.0f;
    for (float a = from; dir * (to - a) >= 0; a += dir) steps.push_back(At(a, a, a + 2 * dir, 0));
    for (int i = 0; i < away_steps; ++i) {
      steps.push_back(At(to, rest, 30, 0, 1.5));
      if (lost > 0 && (i + 1) % lost == 0) steps.back().measured = kNaN;
    }
    for (size_t i = 0; i < steps.size(); ++i) steps[i].stamp = 1.0 + 0.1 * i;
    return steps;
  };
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
  };
  for (const auto& c : cases) {
    app.ResetToiletTask();
    std::string status = "IN_PROGRESS";
    size_t end = 0;
    for (; end < c.steps.size() && status == "IN_PROGRESS"; ++end) {
      status = (c.open ? app.StepOpenTaskSmEx(c.steps[end]) : app.StepCloseTaskSmEx(c.steps[end]))
                   .status;
    }
    EXPECT_EQ(status, "FAILURE") << c.what;
    // Ended at the latest the time-out after the hook left.
    EXPECT_LE(c.steps[end - 1].stamp - app.away_stamp, 3.0 + 1e-6) << c.what;
  }
  // The part never measured again fails at the time-out, not before.
  app.ResetToiletTask();
  const auto never = fall_back(10, 80, kNaN, 0, 40);
  std::string status;
  for (const Inputs& in : never) {
    status = app.StepOpenTaskSmEx(in).status;
    if (status != "IN_PROGRESS") {
      EXPECT_NEAR(in.stamp - app.away_stamp, 3.0, 0.11);
      break;
    }
  }
  EXPECT_EQ(status, "FAILURE");
}

TEST_F(Sm, BasicVariantsJudgeWithoutPersistenceOrTimeouts) {
  EXPECT_EQ(app.StepOpenTaskSm(In(50, false)), "FAILURE");
  app.ResetToiletTask();
  EXPECT_EQ(app.StepCloseTaskSm(In(40, false)), "FAILURE");
  app.ResetToiletTask();
  EXPECT_EQ(app.StepOpenTaskSm(Young(100.0)), "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, IN_TOUCH);
  EXPECT_EQ(app.StepOpenTaskSm(In(30, true, 200.0, 51)), "FAILURE");
  app.touch_state = 7;
  EXPECT_EQ(app.StepOpenTaskSm(In(30, true)), "IN_PROGRESS");
  EXPECT_EQ(app.StepOpenTaskSmEx(In(30, true)).status, "IN_PROGRESS");
  EXPECT_EQ(app.touch_state, 7);
}

}  // namespace
}  // namespace status_points_test
