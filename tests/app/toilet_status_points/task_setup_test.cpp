#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <iterator>

#include <pcl/io/pcd_io.h>

#include "engine_fixture.h"
#include "log_capture.h"
#include "toilet_status_points/hinge_geometry.h"

namespace {

namespace fs = std::filesystem;
using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

// No task: reset state, invalid constraint, no hinge data.
void ExpectNoTask(const tsp::ToiletStatusPoints& engine) {
  EXPECT_FALSE(engine.plane_constraint.valid);
  tsp::HingeInfo info;
  info.min_angle_deg = 42.0f;
  EXPECT_FALSE(engine.GetHingeInfo(info));
  EXPECT_EQ(info.min_angle_deg, 42.0f);
  EXPECT_TRUE(engine.cur_cloud->empty());
  EXPECT_TRUE(engine.flat_part->empty());
  EXPECT_TRUE(engine.angle_lut.empty());
  EXPECT_TRUE(engine.cur_name.empty());
  EXPECT_FALSE(engine.mapping_loc_loaded);
  EXPECT_EQ(engine.min_range.x(), FLT_MAX);
}

struct SetupCase {
  const char* task;
  const char* cur;
  const char* next;
  bool lid;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.task; }

class TaskSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(TaskSetup, BuildsHingeTableAndCropBoxFromTheFolder) {
  const SetupCase& c = GetParam();
  TempDir dir;
  fixture_lidar::TaskFolderTruth truth;
  const std::string folder = tsp_test::MakeTaskFolder(dir, "t", {}, &truth);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  LogCapture log;
  ASSERT_TRUE(engine.SetCloudFolder(folder, c.task));
  EXPECT_TRUE(
      log.Has("INFO", "cache miss for " + folder + " / " + c.task + ", computing from scratch"));
  EXPECT_EQ(engine.cur_name, c.cur);
  EXPECT_EQ(engine.next_name, c.next);

  const Eigen::Vector3d axis = c.lid ? truth.lid_axis_dir : truth.seat_axis_dir;
  const Eigen::Vector3d front = c.lid ? truth.lid_front_dir : truth.seat_front_dir;
  EXPECT_LT((engine.hinge_axis_n.cast<double>() - axis).norm(), 1e-5);
  EXPECT_LT((engine.axis_ref1.cast<double>() - front).norm(), 1e-4);
  EXPECT_LT((engine.axis_ref2 - engine.hinge_axis_n.cross(engine.axis_ref1)).norm(), 1e-6);
  EXPECT_FLOAT_EQ(engine.upright_angle_rad, tsp::DegToRad(110.0f));
  EXPECT_EQ(engine.angle_lut.size(), 441u);
  EXPECT_EQ(engine.angle_lut.front().size(), engine.flat_part->size());
  EXPECT_FLOAT_EQ(engine.lut_start_deg, 0.0f);
  EXPECT_TRUE(engine.mapping_loc_loaded);
  EXPECT_TRUE(engine.handle_pt_valid);

  // Crop box: exactly the box of the voxel-filtered seat and lid templates.
  tsp::Cloud both(*engine.circle_inside);
  both += *engine.cap_outside;
  tsp::Cloud filtered;
  ASSERT_TRUE(tsp::VoxelFilter(both, filtered, engine.config.voxel_leaf_size));
  Eigen::Vector3f lo = Eigen::Vector3f::Constant(FLT_MAX);
  Eigen::Vector3f hi = Eigen::Vector3f::Constant(-FLT_MAX);
  for (const auto& p : filtered.points) {
    lo = lo.cwiseMin(p.getVector3fMap());
    hi = hi.cwiseMax(p.getVector3fMap());
  }
  EXPECT_EQ(engine.min_range, lo);
  EXPECT_EQ(engine.max_range, hi);

  // The flat part lies on the hinge at angle 0: its projected area is the
  // part's own (lid 0.36 x 0.45, seat ring 0.32 x 0.40 outline).
  const float expected_area = c.lid ? 0.36f * 0.45f : 0.32f * 0.40f;
  EXPECT_NEAR(engine.part_projected_area, expected_area, 0.005f);
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskSetup,
                         ::testing::Values(SetupCase{"open_lid", "close", "cover_open", true},
                                           SetupCase{"close_circle", "open", "cover_open", false}),
                         [](const auto& info) { return std::string(info.param.task); });

TEST(TaskSetupNames, RefusedNamesAndFoldersLeaveNoTask) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  struct Case {
    std::string folder;
    std::string task;
    std::string error;
  };
  const std::string missing = dir.path() + "/missing";
  const Case cases[] = {
      {missing, "open_lid", "path " + missing + " of toilet status cloud not exist"},
      {folder, "Open_Lid", "task name Open_Lid not in status map"},
      {folder, "open_door", "task name open_door not in status map"},
      {folder, "open_lid/../open_lid", "task name open_lid/../open_lid not in status map"},
      {folder, "..", "task name .. not in status map"},
      {folder, "../../x", "task name ../../x not in status map"},
  };
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task + " in " + c.folder);
    ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));  // a task to lose
    LogCapture log;
    EXPECT_FALSE(engine.SetCloudFolder(c.folder, c.task));
    EXPECT_EQ(log.At("ERROR"), std::vector<std::string>{c.error});
    EXPECT_FALSE(log.HasPrefix("INFO", "cache: loading"));
    ExpectNoTask(engine);
  }
}

TEST(TaskSetupNames, CachePlantedOutsideByTheNameIsNeverRead) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
  // A valid cache for the task name "../../x", where that name leads.
  const std::string planted = tsp::PrecompCacheDir(folder, "../../x");
  fs::create_directories(planted);
  fs::copy(tsp::PrecompCacheDir(folder, "open_lid"), planted, fs::copy_options::recursive);
  std::ifstream in(planted + "/scalars.yaml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.replace(text.find("task_name: open_lid"), 19, "task_name: ../../x");
  std::ofstream(planted + "/scalars.yaml") << text;

  tsp::ToiletStatusPoints fresh;
  fresh.Init(tsp_test::TestConfig());
  LogCapture log;
  EXPECT_FALSE(fresh.SetCloudFolder(folder, "../../x"));
  EXPECT_FALSE(fresh.LoadPrecomputedCache(folder, "x"));
  EXPECT_FALSE(log.HasPrefix("INFO", "cache: loading"));
  ExpectNoTask(fresh);
}

// A set-up that fails at a later step also leaves no task behind.
TEST(TaskSetupFailures, EachFailingStepLeavesNoTask) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> spoil;
    std::string error;  // last ERROR line, relative to the folder
  };
  const Case cases[] = {
      {"missing next template",
       [](const std::string& f) { fs::remove(f + "/pcd/cover_open/toilet_mapping_loc.pcd"); },
       "read next cloud path {f}/pcd/cover_open/toilet_mapping_loc.pcd failed: no such file"},
      {"missing upright part",
       [](const std::string& f) { fs::remove(f + "/pcd/cover_open/task_capinside.pcd"); },
       "read upright part cloud {f}/pcd/cover_open/task_capinside.pcd failed: no such file"},
      {"no pose information",
       [](const std::string& f) { fs::remove(f + "/pcd/cover_open/toilet_pose_info.yaml"); },
       "load plane constraint from yaml failed"},
      {"pose file with three orientation numbers",
       [](const std::string& f) {
         std::ofstream(f + "/traj/close/base_frame_id2base_footprint.json")
             << R"({"position": [0, 0, 0], "orientation": [1, 0, 0]})";
       },
       "load footprint_T_armbase from {f}/traj/close/base_frame_id2base_footprint.json failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string folder = tsp_test::MakeTaskFolder(dir);
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    ASSERT_TRUE(engine.SetCloudFolder(folder, "close_lid"));  // another task of the folder
    c.spoil(folder);
    LogCapture log;
    EXPECT_FALSE(engine.SetCloudFolder(folder, "open_lid"));
    std::string error = c.error;
    const auto at = error.find("{f}");
    if (at != std::string::npos) error.replace(at, 3, folder);
    ASSERT_FALSE(log.At("ERROR").empty());
    EXPECT_EQ(log.At("ERROR").back(), error);
    ExpectNoTask(engine);
  }
}

bool AllFinite(const tsp::Cloud& c) {
  for (const auto& p : c.points) {
    if (!p.getVector3fMap().allFinite()) return false;
  }
  return true;
}

// A mapping run may save its no-return points: they are left out of every
// template, and the task is built from the rest.
TEST(TaskSetupFiles, NonFinitePointsAreLeftOutOfEveryTemplate) {
  TempDir dir;
  fixture_lidar::TaskFolderOptions options;
  options.non_finite_share = 0.05;
  const std::string folder = tsp_test::MakeTaskFolder(dir, "t", options);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  LogCapture log;
  ASSERT_TRUE(engine.SetCloudFolder(folder, "close_circle"));
  for (const auto* c : {&engine.cur_cloud, &engine.next_cloud, &engine.cap_outside,
                        &engine.circle_inside, &engine.flat_part, &engine.upright_part}) {
    EXPECT_FALSE((*c)->empty());
    EXPECT_TRUE(AllFinite(**c));
  }
  // The flat part as PCL reads it, less its points that are not finite.
  const std::string flat_path = folder + "/pcd/cover_open/task_circleoutside.pcd";
  tsp::Cloud raw;
  ASSERT_EQ(pcl::io::loadPCDFile(flat_path, raw), 0);
  const size_t bad = raw.size() - std::count_if(raw.begin(), raw.end(), [](const auto& p) {
                       return p.getVector3fMap().allFinite();
                     });
  EXPECT_NEAR(static_cast<double>(bad), raw.size() / 20.0, 1.0);
  EXPECT_EQ(engine.flat_part->size(), raw.size() - bad);
  EXPECT_EQ(engine.flat_part->height, 1u);
  EXPECT_TRUE(log.Has("WARN", flat_path + ": " + std::to_string(bad) +
                                  " points without a finite position left out"));
  EXPECT_TRUE(engine.hinge_axis_n.allFinite() && engine.axis_ref1.allFinite());
  ASSERT_EQ(engine.angle_lut.size(), 441u);
  EXPECT_EQ(engine.angle_lut.front().size(), engine.flat_part->size());
}

// A damaged template fails the set-up with its line and the reason, before
// PCL's reader touches it; the engine keeps no task.
TEST(TaskSetupFiles, DamagedTemplateFilesFailWithTheirReason) {
  struct Case {
    const char* label;
    const char* file;
    std::function<void(const std::string& path)> spoil;
    std::string error;  // the ERROR line, {f} for the folder
  };
  const Case cases[] = {
      {"empty current state cloud", "pcd/close/toilet_mapping_loc.pcd",
       [](const std::string& p) { fs::resize_file(p, 0); },
       "read cur cloud path {f}/pcd/close/toilet_mapping_loc.pcd failed: empty file (0 bytes)"},
      {"cap cloud cut in the header", "pcd/close/task_capoutside.pcd",
       [](const std::string& p) { fs::resize_file(p, 40); },
       "read cap outside cloud  path {f}/pcd/close/task_capoutside.pcd failed: no complete header "
       "(no DATA line)"},
      {"seat cloud cut after the header", "pcd/open/task_circleinside.pcd",
       [](const std::string& p) { fs::resize_file(p, 200); },
       "read circle inside path {f}/pcd/open/task_circleinside.pcd failed: binary data cut: "},
      {"upright part cut in its data", "pcd/cover_open/task_capinside.pcd",
       [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 5); },
       "read upright part cloud {f}/pcd/cover_open/task_capinside.pcd failed: binary data cut: "},
      {"flat part a folder", "pcd/close/task_capoutside.pcd",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "read cap outside cloud  path {f}/pcd/close/task_capoutside.pcd failed: not a regular "
       "file"},
      {"flat part of no finite point", "pcd/close/task_capoutside.pcd",
       [](const std::string& p) {
         const double nan = std::numeric_limits<double>::quiet_NaN();
         fixture_lidar::WritePcd(p, std::vector<Eigen::Vector3d>(50, {nan, 0.1, 0.2}));
       },
       "read flat part cloud {f}/pcd/close/task_capoutside.pcd failed: no points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string folder = tsp_test::MakeTaskFolder(dir);
    c.spoil(folder + "/" + c.file);
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    LogCapture log;
    EXPECT_FALSE(engine.SetCloudFolder(folder, "open_lid"));
    std::string error = c.error;
    error.replace(error.find("{f}"), 3, folder);
    ASSERT_EQ(log.At("ERROR").size(), 1u);
    EXPECT_EQ(log.At("ERROR").front().rfind(error, 0), 0u) << log.At("ERROR").front();
    EXPECT_EQ(engine.SetUpError(), log.At("ERROR").front());
    ExpectNoTask(engine);
    // A good set-up after it reports nothing.
    tsp_test::TempDir good;
    EXPECT_TRUE(engine.SetCloudFolder(tsp_test::MakeTaskFolder(good), "open_lid"));
    EXPECT_TRUE(engine.SetUpError().empty());
  }
}

TEST(TaskSetupFailures, YamlErrorPassesOutAfterTheTaskIsDropped) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(folder, "close_lid"));
  std::ofstream(folder + "/pcd/cover_open/toilet_pose_info.yaml")
      << "toilet_pose: {up_axis: [0, 0, 1]}\nlid_back:\n  axis_left_3d: [a, 0, 0]\n"
         "  axis_right_3d: [1, 0, 0]\n  open_angle_deg: 100\n";
  EXPECT_THROW(engine.SetCloudFolder(folder, "open_lid"), YAML::Exception);
  ExpectNoTask(engine);
}

TEST(LoadPoseJson, QuaternionOrderAndNormalisation) {
  TempDir dir;
  const std::string path = dir.path() + "/pose.json";
  // w, x, y, z = (0, 0, 0, 2): normalised to a half turn about z.
  std::ofstream(path) << R"({"position": [1, 2, 3], "orientation": [0, 0, 0, 2],
                            "frame_id": "map", "child_frame_id": "base_footprint"})";
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  ASSERT_TRUE(tsp::LoadPoseJson(path, pose));
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected(0, 0) = expected(1, 1) = -1.0;
  expected.topRightCorner<3, 1>() << 1, 2, 3;
  EXPECT_TRUE(pose.matrix().isApprox(expected, 1e-15));

  std::ofstream(path) << R"({"position": [0, 0, 0], "orientation": [0, 0, 0, 0]})";
  ASSERT_TRUE(tsp::LoadPoseJson(path, pose));
  EXPECT_TRUE(pose.matrix().isIdentity(0.0));

  LogCapture log;
  EXPECT_FALSE(tsp::LoadPoseJson(dir.path() + "/none.json", pose));
  EXPECT_TRUE(log.Has("ERROR", "open json " + dir.path() + "/none.json failed"));
  std::ofstream(path) << R"({"position": [0, 0], "orientation": [1, 0, 0, 0]})";
  EXPECT_FALSE(tsp::LoadPoseJson(path, pose));
  EXPECT_TRUE(log.HasPrefix("ERROR", "parse json " + path + " failed: "));
  EXPECT_TRUE(pose.matrix().isIdentity(0.0));  // unchanged
}

}  // namespace
