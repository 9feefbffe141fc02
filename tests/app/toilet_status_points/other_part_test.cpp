// The other part of the compartment where it stands for the task (the raised
// lid during a seat task, the lowered seat during a lid task) is never read
// as the task's part, across the lidar conditions a robot meets; the part
// still reads right where it genuinely stands close to the other part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/common/transforms.h>

#include "engine_fixture.h"
#include "fixture_lidar/arm_scene.h"
#include "fixture_lidar/lidar_frame.h"
#include "fixture_lidar/scene_conditions.h"
#include "log_capture.h"
#include "toilet_status_points/plane_step.h"
#include "fixture_wait/sanitizer_stage.h"

namespace other_part_test {
namespace {

namespace tsp = nuvexia::perception::toilet_status_points;
using tsp_test::LogCapture;
using tsp_test::TempDir;

// Rows differ in the numbers the engine computes, not in the code they run:
// the sanitizer stage plays the first two rows of each table only.
size_t PlayedRows() {
  return fixture_wait::InSanitizerStage() ? 2 : std::numeric_limits<size_t>::max();
}

template <typename T>
std::vector<T> Played(const std::vector<T>& rows) {
  return {rows.begin(),
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), PlayedRows()))};
}

// Lidar conditions of one row: the fan, the share of rays returned as NaN,
// the range noise, the gap between the lid's hinge and the seat's, and
// whether the other part returns anything.
struct Conditions {
  const char* name;
  int rays_az = 160;
  int rays_el = 120;
  double nan_share = 0.0;
  double noise_m = 0.005;
  double gap_m = fixture_lidar::kStandardLidSeatGapM;
  bool other_hidden = false;
};

// An engine set up for `task` in a folder of its own, and the frames of
// its compartment with the parts at given angles, as the service gives them.
class Scene {
 public:
  Scene(const Conditions& c, const std::string& task) : c_(c) {
    options_.lid_seat_gap_m = c.gap_m;
    const std::string folder = tsp_test::MakeTaskFolder(dir_, "t", options_, &truth_);
    engine_.Init(tsp_test::TestConfig());
    ok_ = engine_.SetCloudFolder(folder, task);
  }
  bool ok() const { return ok_; }
  tsp::ToiletStatusPoints& engine() { return engine_; }
  const fixture_lidar::Compartment& compartment() const { return truth_.compartment; }

  tsp::StatusStepResult Measure(double lid_deg, double seat_deg, int hidden_label, uint32_t seed) {
    fixture_lidar::FrameOptions o;
    o.world_T_base = options_.map_T_footprint;
    o.map_T_footprint_mapping = options_.map_T_footprint;
    o.lid_deg = lid_deg;
    o.seat_deg = seat_deg;
    o.rays_az = c_.rays_az;
    o.rays_el = c_.rays_el;
    o.nan_fraction = c_.nan_share;
    o.noise_sigma = c_.noise_m;
    o.hidden_label = hidden_label;
    o.seed = seed;
    const auto frame = fixture_lidar::RenderLidarFrame(truth_.compartment, o);
    engine_.config.lidar_in_footprint = o.lidar_in_footprint;
    const tsp::CloudPtr in = tsp_test::InTemplateFrame(engine_, frame, o.world_T_base, true, true);
    return engine_.MeasureStatus(in, {});
  }

 private:
  Conditions c_;
  TempDir dir_;
  fixture_lidar::TaskFolderOptions options_;
  fixture_lidar::TaskFolderTruth truth_;
  tsp::ToiletStatusPoints engine_;
  bool ok_ = false;
};

// How far a fitted plane may stand off the part's own: tilted further, the
// part's far edge leaves the solver's inlier band.
float PlaneToleranceDeg(const tsp::ToiletStatusPoints& e) {
  return tsp::RadToDeg(std::asin(tsp::kPlaneInlierDist / e.part_geometry.reach_m));
}

// One scripted frame as the service measures it: the cloud carried into the
// template frame by the reported pose, the arm posed from the joints.
tsp::StatusStepResult MeasureFrame(tsp::ToiletStatusPoints& engine,
                                   const fixture_lidar::Compartment& compartment,
                                   const fixture_lidar::Scene& scene,
                                   const fixture_lidar::SceneFrame& f) {
  const auto frame = fixture_lidar::RenderLidarFrame(compartment, f.render);
  const tsp::CloudPtr in =
      tsp_test::InTemplateFrame(engine, frame, scene.reported_world_T_base, true, true);
  sensor_msgs::msg::JointState joints;
  for (size_t i = 0; i < f.truth.joints.size(); ++i) {
    joints.name.push_back(fixture_lidar::kArmJoints[i]);
    joints.position.push_back(f.truth.joints[i]);
  }
  std::vector<tsp::ArmLink> links;
  engine.GetArmLinksInRootFrame(joints, links);
  // The arm base as the reported pose puts it in the template frame.
  const Eigen::Isometry3d armbase = engine.footprint_T_armbase.inverse() *
                                    engine.map_T_footprint_mapping.inverse() *
                                    scene.reported_world_T_base * engine.footprint_T_armbase;
  return engine.MeasureStatus(in, tsp::TransformArmLinks(links, armbase));
}

std::vector<double> Range(double from, double to, double step) {
  std::vector<double> out;
  for (double a = from; a <= to + 1e-9; a += step) out.push_back(a);
  return out;
}

struct Sweep {
  std::string trace;  // angle:reading per frame
  int read = 0;
};

// The task's part swept over `angles` while the other part stands at
// `other_deg`, the parts labelled `hidden_label` returning nothing (-1:
// none); `check` judges each reading (NaN: nothing measured).
template <typename Check>
Sweep SweepPart(Scene& s, bool seat_task, double other_deg, const std::vector<double>& angles,
                int hidden_label, const Check& check) {
  Sweep out;
  std::ostringstream trace;
  uint32_t seed = 1;
  for (const double a : angles) {
    const double lid = seat_task ? other_deg : a;
    const double seat = seat_task ? a : other_deg;
    const tsp::StatusStepResult step = s.Measure(lid, seat, hidden_label, seed++);
    EXPECT_TRUE(step.ok) << a;
    trace << " " << a << ":" << step.measured_deg;
    if (std::isfinite(step.measured_deg)) ++out.read;
    check(a, step.measured_deg);
  }
  out.trace = trace.str();
  return out;
}

// A hidden part reads nothing, whatever the other part shows.
void ExpectHiddenPartUnread(Scene& s, bool seat_task, double other_deg) {
  const int part = seat_task ? fixture_lidar::kSeat : fixture_lidar::kLid;
  SweepPart(s, seat_task, other_deg, Range(20.0, 95.0, 15.0), part, [](double truth, float m) {
    EXPECT_TRUE(std::isnan(m)) << "hidden part read at " << m << " at " << truth;
  });
}

// Seat tasks: the lid stands raised where the seat's upright template is.
// The seat standing edge-on to the lidar (about 35-45 degrees from this
// mount) leaves next to no points of its own: it must then read nothing
// rather than the lid, as it does when hidden. Where it is seen it reads
// right, also near the top of its range, close to the lid. With 15 and 25 mm
// of range noise the readings may stray, but never towards the lid.
TEST(OtherPart, TheSeatIsNeverReadWhereTheRaisedLidStands) {
  const std::vector<Conditions> rows = {
      {"80x60 fan", 80, 60},
      {"25 mm range noise, 8 mm gap", 160, 120, 0.0, 0.025, 0.008},
      {"default fan"},
      {"default fan, lid hidden", 160, 120, 0.0, 0.005, 0.02, true},
      {"80x60 fan, 8 mm gap", 80, 60, 0.0, 0.005, 0.008},
      {"20% NaN returns, 12 mm gap", 160, 120, 0.2, 0.005, 0.012},
      {"80x60 fan, 8 mm gap, lid hidden", 80, 60, 0.0, 0.005, 0.008, true},
      {"15 mm range noise", 160, 120, 0.0, 0.015},
  };
  for (const Conditions& c : Played(rows)) {
    SCOPED_TRACE(c.name);
    Scene s(c, "open_circle");
    ASSERT_TRUE(s.ok());
    const double lid = s.engine().part_geometry.upright_deg;  // the lid stands where it was mapped
    const float tol = PlaneToleranceDeg(s.engine());
    const bool quiet = c.noise_m <= 0.005;
    const Sweep sweep =
        SweepPart(s, true, lid, Range(0.0, 105.0, 5.0), c.other_hidden ? fixture_lidar::kLid : -1,
                  [&](double truth, float measured) {
                    if (std::isnan(measured)) {
                      // Near the top of its range the seat faces the lidar: it is
                      // seen.
                      if (quiet) {
                        EXPECT_LT(truth, 80.0) << "unread at " << truth;
                      }
                      return;
                    }
                    EXPECT_LT(std::abs(measured - truth), std::abs(measured - lid))
                        << "read towards the lid: " << measured << " at " << truth;
                    if (quiet) {
                      EXPECT_LE(std::abs(measured - truth), tol) << truth;
                    }
                  });
    // Unread only where the seat stands edge-on (five steps at most).
    EXPECT_GE(sweep.read, 17) << sweep.trace;
    ExpectHiddenPartUnread(s, true, lid);
  }
}

// Lid tasks: the seat lies down under where the closed lid would be. A lid
// hidden from the lidar (or standing edge-on) reads nothing, never the
// closed angle the seat stands at; a lid in view reads right at every angle.
TEST(OtherPart, TheLoweredSeatIsNeverReadAsTheClosedLid) {
  const std::vector<Conditions> rows = {
      {"default fan, 8 mm gap", 160, 120, 0.0, 0.005, 0.008},
      {"80x60 fan, 12 mm gap", 80, 60, 0.0, 0.005, 0.012},
      {"default fan, 15 mm noise", 160, 120, 0.0, 0.015},
  };
  for (const Conditions& c : Played(rows)) {
    SCOPED_TRACE(c.name);
    Scene s(c, "close_lid");
    ASSERT_TRUE(s.ok());
    ExpectHiddenPartUnread(s, false, 0.0);
    if (c.noise_m > 0.005) continue;
    const float tol = PlaneToleranceDeg(s.engine());
    const Sweep seen =
        SweepPart(s, false, 0.0, Range(0.0, 110.0, 10.0), -1, [&](double truth, float m) {
          if (!std::isnan(m)) {
            EXPECT_LE(std::abs(m - truth), tol) << truth;
          }
        });
    // Unread only where the lid stands edge-on.
    EXPECT_GE(seen.read, 11) << seen.trace;
  }
}

// A task folder without the other part's template, or without its pose
// information, still sets up (a WARN says what is missing), from the folder
// and from its cache; without its pose information the other part is taken
// where it was mapped.
TEST(OtherPart, AFolderWithoutTheOtherPartsTemplateOrHingeStillSetsUp) {
  struct Row {
    const char* removed;
    const char* warn;
    bool template_kept;
  };
  const Row rows[] = {
      {tsp::kCapInsidePath, "task open_circle: no template of the other part", false},
      // The lid's front file; the seat's own files stay.
      {"pcd/close/toilet_pose_info.yaml", "task open_circle: no pose information of the other part",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.removed);
    TempDir dir;
    fixture_lidar::TaskFolderOptions options;
    const std::string folder = tsp_test::MakeTaskFolder(dir, "t", options);
    std::filesystem::remove(folder + "/" + row.removed);
    for (const char* source : {"folder", "cache"}) {
      SCOPED_TRACE(source);
      tsp::ToiletStatusPoints engine;
      engine.Init(tsp_test::TestConfig());
      LogCapture log;
      ASSERT_TRUE(engine.SetCloudFolder(folder, "open_circle"));
      EXPECT_EQ(log.HasPrefix("INFO", "cache miss"), std::string(source) == "folder");
      EXPECT_EQ(log.HasPrefix("WARN", row.warn), std::string(source) == "folder");
      EXPECT_EQ(engine.other_part->empty(), !row.template_kept);
      EXPECT_FALSE(engine.other_hinge.Usable());
    }
  }
}

// Seat tasks with the lid standing wherever a robot may find it, below, at
// and beyond where it was mapped (110): the lid is measured where it
// stands, the seat reads right wherever it is seen and never where only the
// lid is; seen edge-on (40) it reads nothing, and where it leans on the lid
// it is read, or answered as standing together with the lid (up to the
// angle it was mapped at, 110: past it, nothing).
TEST(OtherPart, TheLidIsMeasuredWhereverItStandsAndNeverReadAsTheSeat) {
  const std::vector<double> lids = {80, 106, 70, 100, 104, 109, 110, 114};
  Conditions c{"default fan"};
  Scene s(c, "open_circle");
  ASSERT_TRUE(s.ok());
  const float tol = PlaneToleranceDeg(s.engine());
  uint32_t seed = 100;
  for (const double lid : Played(lids)) {
    SCOPED_TRACE("lid at " + std::to_string(lid));
    const double lean = fixture_lidar::SeatLeansOnLidDeg(s.compartment(), lid);
    for (const double seat : {0.0, 20.0, 40.0, lid - 10.0, lid - 5.0, lean}) {
      const tsp::StatusStepResult step = s.Measure(lid, seat, -1, seed++);
      ASSERT_TRUE(step.ok);
      SCOPED_TRACE("seat at " + std::to_string(seat));
      EXPECT_NEAR(step.other_deg, lid, tol) << "lid measured at " << step.other_deg;
      if (seat == lean) {
        // One surface to the lidar: the seat's, or shared with the lid;
        // nothing past the angles the seat can be read at (its raised
        // template's, 110).
        const float read = std::isnan(step.measured_deg) ? step.shared_deg : step.measured_deg;
        float lo = 0.0f, hi = 0.0f;
        s.engine().ReadableRange(lo, hi);
        if (lean <= hi + tol) {
          EXPECT_NEAR(read, lean, tol);
        } else {
          EXPECT_TRUE(std::isnan(read)) << read;
        }
      } else if (seat == 40.0) {
        EXPECT_TRUE(std::isnan(step.measured_deg)) << "edge-on seat read at " << step.measured_deg;
        // Only where it would lean on the lid could it be there too.
        if (!std::isnan(step.shared_deg)) {
          EXPECT_NEAR(step.shared_deg, lean, tol);
        }
      } else {
        EXPECT_NEAR(step.measured_deg, seat, tol);
      }
    }
  }
}

// A seat down below a lid standing off where it was mapped, under heavy
// range noise: the lid's points the static scene leaves (it was mapped
// elsewhere) are the lid's, not a foreign object keeping the seat from its
// resting angle.
TEST(OtherPart, ASeatDownReadsClosedBelowAMovedLidInRangeNoise) {
  for (const double noise_m : {0.025, 0.015}) {
    Conditions c{"noisy", 160, 120, 0.0, noise_m};
    Scene s(c, "close_circle");
    ASSERT_TRUE(s.ok());
    const float tol = PlaneToleranceDeg(s.engine());
    uint32_t seed = 300;
    for (const double lid : {80.0, 100.0}) {
      SCOPED_TRACE("noise " + std::to_string(noise_m) + " m, lid at " + std::to_string(lid));
      const tsp::StatusStepResult step = s.Measure(lid, 0.0, -1, seed++);
      ASSERT_TRUE(step.ok);
      EXPECT_NEAR(step.measured_deg, 0.0f, tol);
      EXPECT_NEAR(step.other_deg, lid, tol);
    }
  }
}

// Lid tasks with the seat standing raised: the lid reads right across its
// travel, never where the seat stands.
TEST(OtherPart, TheRaisedSeatIsNeverReadAsTheLid) {
  Conditions c{"default fan"};
  Scene s(c, "close_lid");
  ASSERT_TRUE(s.ok());
  const float tol = PlaneToleranceDeg(s.engine());
  uint32_t seed = 200;
  for (const double seat : {100.0, 95.0}) {
    SCOPED_TRACE("seat at " + std::to_string(seat));
    int read = 0;
    std::ostringstream trace;
    for (const double lid : {0.0, 20.0, 50.0, 70.0, 90.0, 110.0}) {
      const tsp::StatusStepResult step = s.Measure(lid, seat, -1, seed++);
      ASSERT_TRUE(step.ok);
      trace << " " << lid << ":" << step.measured_deg;
      if (std::isnan(step.measured_deg)) continue;
      ++read;
      EXPECT_NEAR(step.measured_deg, lid, tol);
    }
    // Unread only where the lid stands edge-on.
    EXPECT_GE(read, 5) << trace.str();
  }
}

// Whole scripted tasks, the arm reaching, hooking and carrying the part as
// a robot does (it hides part of what it holds): readings stay on the part,
// the other part where it stands is never read in its place.
TEST(OtherPart, ScriptedTasksReadThePartNotTheOtherOne) {
  struct Row {
    const char* name;
    fixture_lidar::SceneConditions scene;
    double gap_m;
  };
  std::vector<Row> rows;
  const auto add = [&rows](const char* name, const char* task, int moving, int rays_az, int rays_el,
                           double gap_m, double noise_m = 0.005) {
    Row r{name, {}, gap_m};
    r.scene.task = task;
    r.scene.moving = moving;
    r.scene.rays_az = rays_az;
    r.scene.rays_el = rays_el;
    r.scene.noise_sigma = noise_m;
    rows.push_back(r);
  };
  add("seat opened over 60 frames, 80x60 fan", "open_circle", 60, 80, 60, 0.02);
  // The raised lid's range noise reaches past the static scene's near
  // radius: a plane of its own.
  add("seat opened over 60 frames, 25 mm noise, 8 mm gap", "open_circle", 60, 160, 120, 0.008,
      0.025);
  add("seat closed over 80 frames, 80x60 fan", "close_circle", 80, 80, 60, 0.02);
  add("seat opened over 40 frames, 12 mm gap", "open_circle", 40, 160, 120, 0.012);
  add("lid closed over 60 frames, 8 mm gap", "close_lid", 60, 160, 120, 0.008);
  TempDir dir;
  const std::string urdf = dir.path() + "/arm.urdf";
  std::ofstream(urdf) << fixture_lidar::LongReachArmUrdf();
  for (const Row& row : Played(rows)) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(fixture_lidar::CheckConditions(row.scene), "");
    fixture_lidar::TaskFolderOptions options;
    options.lid_seat_gap_m = row.gap_m;
    fixture_lidar::TaskFolderTruth truth;
    const std::string folder = tsp_test::MakeTaskFolder(dir, row.name, options, &truth);
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    ASSERT_TRUE(engine.InitUrdf(urdf));
    ASSERT_TRUE(engine.SetCloudFolder(folder, row.scene.task));
    const fixture_lidar::Scene scene = fixture_lidar::ScriptScene(options, truth, row.scene);
    engine.config.lidar_in_footprint = scene.mount.lidar_in_footprint;
    const bool seat = fixture_lidar::TaskPart(row.scene.task) == fixture_lidar::kSeat;
    const double other = seat ? engine.part_geometry.upright_deg : 0.0;
    const float tol = PlaneToleranceDeg(engine);
    std::ostringstream trace;
    int read = 0;
    for (const fixture_lidar::SceneFrame& f : scene.frames) {
      const double truth_deg = seat ? f.truth.seat_deg : f.truth.lid_deg;
      const tsp::StatusStepResult step = MeasureFrame(engine, truth.compartment, scene, f);
      ASSERT_TRUE(step.ok);
      trace << " " << truth_deg << ":" << step.measured_deg;
      if (std::isnan(step.measured_deg)) continue;
      ++read;
      const float error = std::abs(step.measured_deg - truth_deg);
      // Where the part stands away from the other one, a reading is nearer it.
      if (std::abs(truth_deg - other) > 2.0 * tol) {
        EXPECT_LT(error, std::abs(step.measured_deg - other))
            << "read towards the other part: " << step.measured_deg << " at " << truth_deg;
      }
      if (row.scene.noise_sigma <= 0.005) {
        EXPECT_LE(error, tol) << "read " << step.measured_deg << " at " << truth_deg;
      }
    }
    // Unread only while the part stands edge-on to the lidar.
    EXPECT_GE(read, static_cast<int>(scene.frames.size()) * 3 / 4) << trace.str();
  }
}

}  // namespace
}  // namespace other_part_test
