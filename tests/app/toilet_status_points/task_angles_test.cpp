// The task folder's angle range against its templates: a range that cannot
// be used is refused at set-up with its reason, a folder whose angles and
// templates disagree is named in a WARN, and a part standing at its upright
// template reads there whatever the folder's open angle says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <pcl/common/transforms.h>

#include "engine_fixture.h"
#include "fixture_lidar/lidar_frame.h"
#include "log_capture.h"

namespace task_angles_test {
namespace {

using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

// Writes `value` as the open_angle_deg of `section` in every pose-information
// file of the folder (the files hold all four sections).
void SetSectionAngle(const std::string& folder, const std::string& section,
                     const std::string& value) {
  for (const char* state : {"close", "cover_open", "open"}) {
    const std::string path = folder + "/pcd/" + state + "/toilet_pose_info.yaml";
    std::ifstream in(path);
    std::ostringstream out;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != ' ') inside = line == section + ":";
      if (inside && line.rfind("  open_angle_deg:", 0) == 0) line = "  open_angle_deg: " + value;
      out << line << "\n";
    }
    in.close();
    std::ofstream(path) << out.str();
  }
}

// Folder angles that no part could stand at are refused before anything is
// built from them, with the reason in the answer's text.
TEST(TaskAngleRange, RangesThatCannotBeUsedAreRefusedWithTheirReason) {
  struct Case {
    const char* front;  // lid_front: min_angle_deg
    const char* back;   // lid_back: open_angle_deg and max_angle_deg
    const char* reason;
  };
  const Case cases[] = {
      {"0", ".nan", "is not finite"},          {"-.inf", "110", "is not finite"},
      {"0", "1e30", "is wider than a turn"},   {"120", "110", "is reversed"},
      {"-300", "110", "is wider than a turn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.front) + " .. " + c.back);
    TempDir dir;
    const std::string folder = tsp_test::MakeTaskFolder(dir);
    SetSectionAngle(folder, "lid_front", c.front);
    SetSectionAngle(folder, "lid_back", c.back);
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    LogCapture log;
    EXPECT_FALSE(engine.SetCloudFolder(folder, "open_lid"));
    EXPECT_NE(engine.SetUpError().find(c.reason), std::string::npos) << engine.SetUpError();
    EXPECT_NE(engine.SetUpError().find("open_lid"), std::string::npos);
    ASSERT_FALSE(log.At("ERROR").empty());
    EXPECT_EQ(log.At("ERROR").back(), engine.SetUpError());
    tsp::HingeInfo hinge;
    EXPECT_FALSE(engine.GetHingeInfo(hinge));
  }
}

// A cache saved from a range that is refused now (an older build took it)
// is not used: the rebuild refuses the folder with its reason.
TEST(TaskAngleRange, ACachedRangeIsCheckedAsTheFolderIs) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  {
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
    engine.plane_constraint.min_angle_deg = 200.0f;  // reversed
    ASSERT_TRUE(engine.SavePrecomputedCache(folder, "open_lid"));
  }
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  LogCapture log;
  EXPECT_FALSE(engine.LoadPrecomputedCache(folder, "open_lid"));
  EXPECT_TRUE(log.Has("WARN", "cache: angle range refused, rebuilding"));
  // The folder itself is sound: the rebuild sets the task up.
  EXPECT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
  EXPECT_EQ(engine.plane_constraint.min_angle_deg, 0.0f);
}

class TemplateAngles : public ::testing::TestWithParam<double> {
 protected:
  // Templates at 0 and 110 degrees; the folder records GetParam() as the
  // lid's open angle.
  void SetUpTask(const std::string& task) {
    folder_ = tsp_test::MakeTaskFolder(dir_, "t", options_, &truth_);
    std::ostringstream open;
    open << GetParam();
    SetSectionAngle(folder_, "lid_back", open.str());
    engine_.Init(tsp_test::TestConfig());
    ASSERT_TRUE(engine_.SetCloudFolder(folder_, task));
  }
  tsp::CloudPtr Frame(double lid_deg) {
    return tsp_test::TemplateFrame(engine_, options_, truth_, lid_deg, {}, true);
  }

  TempDir dir_;
  fixture_lidar::TaskFolderOptions options_;
  fixture_lidar::TaskFolderTruth truth_;
  std::string folder_;
  tsp::ToiletStatusPoints engine_;
};

// The set-up measures the templates' own angles; a folder angle more than a
// degree away from its template is named, a matching one is not.
TEST_P(TemplateAngles, SetUpWarnsWhenTheFolderAndItsTemplatesDisagree) {
  LogCapture log;
  SetUpTask("open_lid");
  EXPECT_NEAR(engine_.part_geometry.flat_deg, 0.0f, 0.5f);
  EXPECT_NEAR(engine_.part_geometry.upright_deg, 110.0f, 0.5f);
  EXPECT_GT(engine_.part_geometry.spacing_m, 0.0f);
  EXPECT_GT(engine_.part_geometry.reach_m, 0.3f);
  // The hinge handed out names where the part can be read.
  tsp::HingeInfo hinge;
  ASSERT_TRUE(engine_.GetHingeInfo(hinge));
  EXPECT_FLOAT_EQ(hinge.max_angle_deg, static_cast<float>(GetParam()));
  EXPECT_NEAR(hinge.readable_max_deg, std::max(GetParam(), 110.0), 0.5);
  EXPECT_NEAR(hinge.readable_min_deg, hinge.min_angle_deg, 1e-3);
  bool warned = false;
  for (const auto& l : log.At("WARN")) {
    if (l.find("upright template stands at 110.") != std::string::npos &&
        l.find("open_angle_deg is ") != std::string::npos) {
      warned = true;
    }
    EXPECT_EQ(l.find("flat template"), std::string::npos) << l;
  }
  EXPECT_EQ(warned, std::abs(GetParam() - 110.0) > 1.0);

  // Taken from the cache, the same task measures and warns the same way.
  tsp::ToiletStatusPoints again;
  again.Init(tsp_test::TestConfig());
  LogCapture cached;
  ASSERT_TRUE(again.SetCloudFolder(folder_, "open_lid"));
  EXPECT_TRUE(cached.HasPrefix("INFO", "cache: loaded precomputed data OK"));
  EXPECT_EQ(again.part_geometry.upright_deg, engine_.part_geometry.upright_deg);
  EXPECT_EQ(again.part_geometry.spacing_m, engine_.part_geometry.spacing_m);
  bool warned_again = false;
  for (const auto& l : cached.At("WARN")) {
    warned_again = warned_again || l.find("upright template stands at") != std::string::npos;
  }
  EXPECT_EQ(warned_again, warned);
}

// A lid opened onto its upright template reads open, at the template's
// angle, whether the folder records the open angle 3 degrees under or over
// it; so does a lid at 95 degrees, and the closed lid reads closed.
TEST_P(TemplateAngles, APartAtItsUprightTemplateReadsWhereItStands) {
  for (const char* task : {"open_lid", "close_lid"}) {
    SCOPED_TRACE(task);
    SetUpTask(task);
    for (const double lid_deg : {110.0, 95.0, 0.0}) {
      SCOPED_TRACE(lid_deg);
      const tsp::StatusStepResult step = engine_.MeasureStatus(Frame(lid_deg), {});
      ASSERT_TRUE(step.ok);
      ASSERT_FALSE(std::isnan(step.measured_deg)) << "status " << step.status;
      EXPECT_NEAR(step.measured_deg, lid_deg, 1.5);
      EXPECT_FALSE(step.correction.hasNaN());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OpenAngles, TemplateAngles, ::testing::Values(107.0, 110.0, 113.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return "open_" + std::to_string(static_cast<int>(i.param));
                         });

// The step's record: a plane gives its angle, its rectangle and the
// correction it applied.
TEST(StatusStepRecord, CarriesTheMeasurementAndTheCorrection) {
  TempDir dir;
  fixture_lidar::TaskFolderOptions options;
  fixture_lidar::TaskFolderTruth truth;
  const std::string folder = tsp_test::MakeTaskFolder(dir, "t", options, &truth);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
  const tsp::CloudPtr in = tsp_test::TemplateFrame(engine, options, truth, 50.0);

  const tsp::StatusStepResult plane = engine.MeasureStatus(in, {});
  ASSERT_TRUE(plane.ok);
  EXPECT_EQ(plane.status, tsp::kStatusPlaneFound);
  EXPECT_NEAR(plane.measured_deg, 50.0f, 1.5f);
  EXPECT_TRUE(plane.rect.valid);
  EXPECT_TRUE(plane.correction.isApprox(engine.cached_transform));
}

}  // namespace
}  // namespace task_angles_test
