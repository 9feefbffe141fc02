// Generated open and close tasks replayed through the step inputs and the
// state machines, with the arm in the lidar's view: the measured angle, the
// tracker, the contact states and the verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <pcl/common/transforms.h>

#include "../toilet_status_points/log_capture.h"
#include "app_support.h"

namespace status_points_test {
namespace {

using nuvexia::perception::AWAY_FROM_TOUCH;
using nuvexia::perception::GO_TO_TOUCH;
using nuvexia::perception::IN_TOUCH;
using nuvexia::perception::STABLE;
namespace tsp = nuvexia::perception::toilet_status_points;

struct StepRecord {
  float measured_truth_error = NAN;  // measured - truth, NaN when not measured
  float tracked = NAN;
  int32_t touch_state = 0;
  std::string status;
  bool retry_now = false;
  float tcp_plane_dist = NAN;
  int arm_inliers = 0;    // arm points the plane rectangle holds
  size_t arm_points = 0;  // arm points in the frame
};

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() / "compartment_a";
    truth_ = fixture_lidar::WriteTaskFolder(folder_.string(), options_);
    ASSERT_TRUE(app_.SetUp(root_.path(), root_.path()));
  }

  // Runs every frame; `task` picks the machine.
  std::vector<StepRecord> Run(const std::string& task,
                              const std::vector<fixture_lidar::ScriptedFrame>& frames) {
    EXPECT_TRUE(app_.toilet_points_engine->SetCloudFolder(folder_.string(), task));
    app_.ResetToiletTask();
    std::vector<StepRecord> out;
    for (const auto& f : frames) out.push_back(Step(task, f));
    return out;
  }

  StepRecord Step(const std::string& task, const fixture_lidar::ScriptedFrame& f) {
    const auto frame = fixture_lidar::RenderLidarFrame(truth_.compartment, FrameFor(options_, f));
    std::vector<tsp::ArmLink> links;
    EXPECT_TRUE(app_.toilet_points_engine->GetArmLinksInRootFrame(JointsOf(f), links));
    tsp::PlaneRect rect;
    PerceptionApp::ToiletSmInputs in;
    Eigen::Quaterniond q;
    Eigen::Vector3d t;
    std::string error;
    const float raw = RawAngle(frame, links);
    StepRecord rec;
    rec.arm_points = fixture_lidar::LabelledPointsInTemplate(frame, fixture_lidar::kArm).size();
    // A step whose pipeline fails is answered with a failure; the state
    // machine does not run.
    if (!app_.ComputeToiletSmInputsAtPose(options_.map_T_footprint, f.stamp, XyzOf(frame), links,
                                          rect, in.angle, in.a_h, in.hinge, in.hinge_ok, in.tcp_ok,
                                          in.tcp, q, t, error, &in.measured)) {
      EXPECT_EQ(error, "GetCompartmentStatus failed");
      rec.status = "STEP_FAILED";
      rec.touch_state = app_.touch_state;
      return rec;
    }
    in.stamp = f.stamp;
    nuvexia::perception::ToiletSmResult result;
    EXPECT_TRUE(app_.StepToiletSm(task, rect, in, result, error)) << error;

    rec.measured_truth_error = raw - static_cast<float>(f.lid_deg);
    rec.tracked = in.angle;
    rec.touch_state = app_.touch_state;
    rec.status = result.status;
    rec.retry_now = result.retry_now;
    rec.tcp_plane_dist = in.tcp_plane_dist;
    rec.arm_inliers = ArmPointsOnRect(frame, links, rect);
    return rec;
  }

  // The engine's own measurement of the frame (the robot stands at its
  // mapping pose, so the links need no alignment).
  float RawAngle(const fixture_lidar::LidarFrame& frame, const std::vector<tsp::ArmLink>& links) {
    auto& engine = *app_.toilet_points_engine;
    Eigen::Matrix4f pre;
    EXPECT_TRUE(engine.ComputePreTransform(options_.map_T_footprint, pre));
    tsp::CloudPtr cloud(new tsp::Cloud);
    pcl::transformPointCloud(*XyzOf(frame), *cloud, pre);
    // Seen from the lidar, as the step itself sees it: the engine keeps its
    // occlusion maps only while the origin stays put.
    cloud->sensor_origin_.head<3>() = pre.topRightCorner<3, 1>();
    cloud->sensor_origin_[3] = 0.0f;
    tsp::ToiletStatus status = 2;
    float angle = NAN;
    engine.GetCompartmentStatus(cloud, links, status, nullptr, &angle);
    return angle;
  }

  // Arm points of the frame that outlive the arm removal and lie within
  // 2 cm of the reported plane rectangle: candidates for its inliers.
  static int ArmPointsOnRect(const fixture_lidar::LidarFrame& frame,
                             const std::vector<tsp::ArmLink>& links, const tsp::PlaneRect& rect) {
    if (!rect.valid) return 0;
    const Eigen::Vector3f n = rect.u.cross(rect.v).normalized();
    tsp::Cloud arm;
    tsp::ArmModel::RemoveArm(fixture_lidar::LabelledPointsInTemplate(frame, fixture_lidar::kArm),
                             links, arm, 0.05f);
    int count = 0;
    for (const auto& p : arm.points) {
      const Eigen::Vector3f d = p.getVector3fMap() - rect.center;
      if (std::abs(d.dot(n)) < 0.02f && std::abs(d.dot(rect.u)) <= rect.half_u &&
          std::abs(d.dot(rect.v)) <= rect.half_v) {
        ++count;
      }
    }
    return count;
  }

  TempDir root_;
  fs::path folder_;
  fixture_lidar::TaskFolderOptions options_;
  fixture_lidar::TaskFolderTruth truth_;
  TestApp app_;
};

TEST_F(Replay, OpenLidIsMeasuredTrackedAndCompletesAfterTheTcpLeaves) {
  const auto frames = fixture_lidar::ScriptLidTask(truth_.compartment, 0.0, 95.0);
  tsp_test::LogCapture log;
  const auto steps = Run("open_lid", frames);
  int registrations = 0;
  for (const auto& line : log.At("INFO")) {
    if (line.rfind("toilet_status_points/get_transformation cost", 0) == 0) ++registrations;
  }
  EXPECT_EQ(registrations, 1);
  int first_measured = -1, first_mature = -1, first_in_touch = -1, first_away = -1;
  int first_complete = -1;
  size_t arm_points = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " lid " + std::to_string(frames[i].lid_deg));
    const auto& s = steps[i];
    const int n = static_cast<int>(i);
    arm_points += s.arm_points;
    if (frames[i].lid_deg >= 20.0 && frames[i].lid_deg <= 80.0) {
      EXPECT_FALSE(std::isnan(s.measured_truth_error));
    }
    if (!std::isnan(s.measured_truth_error)) {
      EXPECT_LT(std::abs(s.measured_truth_error), 2.0f);
      if (first_measured < 0) first_measured = n;
    }
    EXPECT_EQ(s.arm_inliers, 0);
    if (first_mature < 0 && !std::isnan(s.tracked)) first_mature = n;
    if (first_in_touch < 0 && s.touch_state == IN_TOUCH) first_in_touch = n;
    if (first_away < 0 && s.touch_state == AWAY_FROM_TOUCH) first_away = n;
    if (first_complete < 0 && s.status == "COMPLETE") first_complete = n;
    EXPECT_NE(s.status, "STEP_FAILED");
    if (first_complete < 0) {
      EXPECT_EQ(s.status, "IN_PROGRESS");
    }
  }
  EXPECT_GT(arm_points, 1000u);  // the arm really is in the lidar's view
  EXPECT_EQ(app_.toilet_angle_kf.track_state, STABLE);
  // The closed lid lies on its template from the first frame and is measured
  // on every frame after: the tracker trusts its angle after a second of them.
  EXPECT_EQ(first_measured, 0);
  ASSERT_GE(first_mature, 0);
  const double stable_s = app_.toilet_angle_kf.config.stable_duration_s;
  EXPECT_LE(first_mature, static_cast<int>(std::ceil(stable_s / 0.1 + 1e-9)));
  // Contact is seen on the first step that runs while the TCP is on the handle.
  ASSERT_GE(first_in_touch, 0);
  EXPECT_TRUE(frames[first_in_touch].in_contact);
  EXPECT_EQ(first_away, 5 + 40);      // first frame off the handle
  EXPECT_EQ(first_complete, 45 + 3);  // three further steps past the middle
}

// A lid that stops at 40 degrees while the TCP goes on down (the hook let go
// of it) is not closed by the TCP's going: the contact ends once the TCP is
// off the handle where the lidar sees the lid, and only then do the release
// rules judge the lid by where it rests.
TEST_F(Replay, CloseLidLeftBehindByTheTcpIsJudgedOnlyAfterTheContactEnds) {
  auto frames = fixture_lidar::ScriptLidTask(truth_.compartment, 95.0, 0.0);
  // Below 40 degrees the lid stays (resting) while the TCP goes on down.
  for (auto& f : frames) {
    if (!f.in_contact || f.lid_deg >= 40.0) continue;
    f.tcp = fixture_lidar::HandleTcp(truth_.compartment, f.lid_deg);
    fixture_lidar::SolveArm(f.tcp, f.joints);
    f.lid_deg = 40.0;
  }
  const auto steps = Run("close_lid", frames);
  int complete = -1, left = -1;
  for (size_t i = 0; i < steps.size() && complete < 0; ++i) {
    if (left < 0 && steps[i].touch_state == AWAY_FROM_TOUCH) left = static_cast<int>(i);
    if (steps[i].status == "COMPLETE") complete = static_cast<int>(i);
    EXPECT_NE(steps[i].status, "FAILURE") << i;
  }
  ASSERT_GE(left, 0);
  ASSERT_GE(complete, 0);
  EXPECT_EQ(steps[complete].touch_state, AWAY_FROM_TOUCH);
  // The contact ends while the arm still travels its path, the TCP well
  // below the lid it left (20 degrees and more: the handle is out of reach).
  EXPECT_LT(left, 5 + 40);
  const double tcp_script_deg = 95.0 - 95.0 * (left - 5) / 39.0;
  EXPECT_LT(tcp_script_deg, 40.0 - 20.0);
  // The lid, resting past the middle, completes the task after the
  // persistence steps.
  EXPECT_EQ(complete, left + std::max(1, app_.config_.toilet_sm_s2_angle_persist_frames));
}

// Both ways the verdict rests on what the lidar shows once the arm has let
// go: the lid staying where the task took it completes the task, closed
// included (it then lies on its template and leaves no points), and the lid
// going back to where it started fails it. Every step is an ordinary answer.
TEST_F(Replay, TasksEndOnTheLidsEvidenceAfterTheTcpLeaves) {
  struct Case {
    const char* task;
    double from, to;
    bool fall_back;
    const char* end;
  };
  const Case cases[] = {
      {"close_lid", 95.0, 0.0, false, "COMPLETE"},
      {"close_lid", 95.0, 0.0, true, "FAILURE"},
      {"open_lid", 0.0, 95.0, true, "FAILURE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.task) + (c.fall_back ? " falling back" : ""));
    fixture_lidar::PartTask script;
    script.from_deg = c.from;
    script.to_deg = c.to;
    script.fall_back = c.fall_back;
    const auto frames = fixture_lidar::ScriptPartTask(truth_.compartment, script);
    tsp_test::LogCapture log;
    const auto steps = Run(c.task, frames);
    int end = -1;
    for (size_t i = 0; i < steps.size() && end < 0; ++i) {
      EXPECT_NE(steps[i].status, "STEP_FAILED") << i;
      if (steps[i].status != "IN_PROGRESS") end = static_cast<int>(i);
    }
    ASSERT_GE(end, 0);
    EXPECT_EQ(steps[end].status, c.end);
    EXPECT_EQ(steps[end].touch_state, AWAY_FROM_TOUCH);
    EXPECT_GE(end, 5 + 40);  // only after the TCP has left the handle
    if (c.fall_back) {
      EXPECT_TRUE(log.HasPrefix("WARN", std::string("SM ") + (c.task[0] == 'o' ? "open" : "close") +
                                            " s2: bad angle persists 3 frames"));
    }
  }
}

TEST_F(Replay, TcpLeavingTheLidFailsTheOpenTaskWithRetry) {
  auto frames = fixture_lidar::ScriptLidTask(truth_.compartment, 0.0, 95.0);
  // From 30 degrees on the lid stays put while the TCP goes on turning.
  for (auto& f : frames) {
    if (!f.in_contact || f.lid_deg <= 30.0) continue;
    const double tcp_deg = f.lid_deg;
    f.lid_deg = 30.0;
    f.tcp = fixture_lidar::HandleTcp(truth_.compartment, tcp_deg);
    fixture_lidar::SolveArm(f.tcp, f.joints);
  }
  const auto steps = Run("open_lid", frames);
  int failure = -1;
  for (size_t i = 0; i < steps.size() && failure < 0; ++i) {
    if (steps[i].status == "FAILURE") failure = static_cast<int>(i);
  }
  ASSERT_GE(failure, 0);
  EXPECT_TRUE(steps[failure].retry_now);
  EXPECT_EQ(steps[failure].touch_state, IN_TOUCH);
  EXPECT_GT(steps[failure].tcp_plane_dist, 0.1f);
}

// The TCP's hinge angle and the near test read on the plane angle's scale,
// whatever the lid's closed angle (the range's lower end) is: the same TCP
// gives the same angle, and a window starting at the same angle (10 degrees)
// first holds the TCP at the same lid angle.
TEST(ZeroReference, TcpAngleAndContactDoNotDependOnTheClosedAngle) {
  TempDir dir;
  struct Reading {
    std::vector<float> a_h;
    double first_near = NAN;
  };
  Reading readings[2];
  const double closed[2] = {0.0, 5.0};
  for (int k = 0; k < 2; ++k) {
    fixture_lidar::TaskFolderOptions options;
    options.closed_deg = closed[k];
    options.mapping_points = 4000;
    options.part_points = 1500;
    const fs::path folder = dir.path() / ("closed_" + std::to_string(k));
    const auto truth = fixture_lidar::WriteTaskFolder(folder.string(), options);
    tsp::ToiletStatusPoints engine;
    tsp::PointStatusPointsConfig cfg;
    cfg.save_debug = false;
    engine.Init(cfg);
    ASSERT_TRUE(engine.SetCloudFolder(folder.string(), "open_lid"));
    tsp::HingeInfo hinge;
    ASSERT_TRUE(engine.GetHingeInfo(hinge));
    ASSERT_FLOAT_EQ(hinge.min_angle_deg, static_cast<float>(closed[k]));
    const float margin = 10.0f - hinge.min_angle_deg;
    for (double lid = 5.0; lid <= 40.0; lid += 0.25) {
      const Eigen::Vector3f tcp = fixture_lidar::HandleTcp(truth.compartment, lid).cast<float>();
      readings[k].a_h.push_back(nuvexia::perception::HingeAngleOfPoint(hinge, tcp));
      if (std::isnan(readings[k].first_near) &&
          nuvexia::perception::IsTcpNearHandle(hinge, true, true, tcp, 0.2f, margin)) {
        readings[k].first_near = lid;
      }
    }
  }
  ASSERT_EQ(readings[0].a_h.size(), readings[1].a_h.size());
  for (size_t i = 0; i < readings[0].a_h.size(); ++i) {
    // The TCP rides 3 cm above the face: a few degrees ahead of the lid.
    const double lid = 5.0 + 0.25 * i;
    EXPECT_NEAR(readings[0].a_h[i], lid + 4.0, 1.5) << lid;
    EXPECT_NEAR(readings[1].a_h[i], readings[0].a_h[i], 0.2) << lid;
  }
  EXPECT_FALSE(std::isnan(readings[0].first_near));
  EXPECT_NEAR(readings[1].first_near, readings[0].first_near, 0.3);
  EXPECT_LT(readings[0].first_near, 8.0);
}

}  // namespace
}  // namespace status_points_test
