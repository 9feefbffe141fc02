#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <pcl/io/pcd_io.h>
#include <yaml-cpp/yaml.h>

#include "engine_fixture.h"
#include "log_capture.h"
#include "fixture_wait/sanitizer_stage.h"

namespace {

namespace fs = std::filesystem;
using tsp_test::LogCapture;
using tsp_test::TempDir;
namespace tsp = nuvexia::perception::toilet_status_points;

// Same bits, or both NaN.
bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(float)) == 0;
}
::testing::AssertionResult SameVec(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  for (int i = 0; i < 3; ++i) {
    if (!SameFloat(a[i], b[i]))
      return ::testing::AssertionFailure() << a.transpose() << " vs " << b.transpose();
  }
  return ::testing::AssertionSuccess();
}
bool SameCloud(const tsp::Cloud& a, const tsp::Cloud& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameVec(a[i].getVector3fMap(), b[i].getVector3fMap())) return false;
  }
  return true;
}

void ExpectSameTaskState(const tsp::ToiletStatusPoints& a, const tsp::ToiletStatusPoints& b) {
  EXPECT_TRUE(SameCloud(*a.cur_cloud, *b.cur_cloud));
  EXPECT_TRUE(SameCloud(*a.next_cloud, *b.next_cloud));
  EXPECT_TRUE(SameCloud(*a.cap_outside, *b.cap_outside));
  EXPECT_TRUE(SameCloud(*a.circle_inside, *b.circle_inside));
  EXPECT_TRUE(SameCloud(*a.flat_part, *b.flat_part));
  EXPECT_TRUE(SameCloud(*a.upright_part, *b.upright_part));
  EXPECT_TRUE(SameCloud(*a.other_part, *b.other_part));
  EXPECT_EQ(a.other_normals.size(), b.other_normals.size());
  EXPECT_TRUE(SameFloat(a.part_geometry.other_spacing_m, b.part_geometry.other_spacing_m));
  // The other part's hinge and where it can stand come back too.
  EXPECT_EQ(a.other_hinge.Usable(), b.other_hinge.Usable());
  EXPECT_TRUE(SameVec(a.other_hinge.frame.point, b.other_hinge.frame.point));
  EXPECT_TRUE(SameVec(a.other_hinge.frame.ref1, b.other_hinge.frame.ref1));
  EXPECT_TRUE(SameFloat(a.other_hinge.frame.ref1_deg, b.other_hinge.frame.ref1_deg));
  EXPECT_TRUE(SameFloat(a.other_hinge.lo_deg, b.other_hinge.lo_deg));
  EXPECT_TRUE(SameFloat(a.other_hinge.hi_deg, b.other_hinge.hi_deg));
  EXPECT_EQ(a.other_hinge.from_top, b.other_hinge.from_top);
  EXPECT_EQ(a.other_hinge.has_own_surface, b.other_hinge.has_own_surface);
  EXPECT_TRUE(b.pcd_part->empty());
  EXPECT_TRUE(SameVec(a.min_range, b.min_range));
  EXPECT_TRUE(SameVec(a.max_range, b.max_range));
  EXPECT_EQ(a.cur_name, b.cur_name);
  EXPECT_EQ(a.next_name, b.next_name);
  EXPECT_TRUE(b.cached_transform.array().isNaN().all());
  EXPECT_TRUE(SameFloat(a.flat_angle_rad, b.flat_angle_rad));
  EXPECT_TRUE(SameFloat(a.upright_angle_rad, b.upright_angle_rad));
  EXPECT_TRUE(SameVec(a.hinge_axis_point, b.hinge_axis_point));
  EXPECT_TRUE(SameVec(a.hinge_axis_n, b.hinge_axis_n));
  EXPECT_TRUE(SameVec(a.axis_ref1, b.axis_ref1));
  EXPECT_TRUE(SameVec(a.axis_ref2, b.axis_ref2));
  EXPECT_TRUE(SameFloat(a.part_projected_area, b.part_projected_area));
  EXPECT_TRUE(SameVec(a.handle_pt, b.handle_pt));
  EXPECT_EQ(a.handle_pt_valid, b.handle_pt_valid);
  EXPECT_EQ(a.map_T_footprint_mapping.matrix(), b.map_T_footprint_mapping.matrix());
  EXPECT_EQ(a.footprint_T_armbase.matrix(), b.footprint_T_armbase.matrix());
  EXPECT_EQ(a.mapping_loc_loaded, b.mapping_loc_loaded);
  ASSERT_EQ(a.angle_lut.size(), b.angle_lut.size());
  for (size_t i = 0; i < a.angle_lut.size(); ++i) {
    ASSERT_EQ(a.angle_lut[i].size(), b.angle_lut[i].size());
    for (size_t j = 0; j < a.angle_lut[i].size(); ++j) {
      ASSERT_TRUE(SameVec(a.angle_lut[i][j], b.angle_lut[i][j]));
    }
  }
  EXPECT_TRUE(SameFloat(a.lut_step_deg, b.lut_step_deg));
  EXPECT_TRUE(SameFloat(a.lut_start_deg, b.lut_start_deg));
  EXPECT_TRUE(b.depth_map_cache.empty());
  EXPECT_TRUE(b.depth_map_origin.array().isNaN().all());
  const auto& pa = a.plane_constraint;
  const auto& pb = b.plane_constraint;
  EXPECT_EQ(pa.valid, pb.valid);
  EXPECT_TRUE(SameVec(pa.axis_left, pb.axis_left));
  EXPECT_TRUE(SameVec(pa.axis_right, pb.axis_right));
  EXPECT_TRUE(SameVec(pa.up_axis, pb.up_axis));
  EXPECT_TRUE(SameFloat(pa.open_angle_deg, pb.open_angle_deg));
  EXPECT_TRUE(SameFloat(pa.min_angle_deg, pb.min_angle_deg));
  EXPECT_TRUE(SameFloat(pa.max_angle_deg, pb.max_angle_deg));
  EXPECT_TRUE(SameFloat(pa.axis_plane_max_dist, pb.axis_plane_max_dist));
}

TEST(PrecomputedCache, RestoresTheTaskWithoutTheFolderFiles) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  tsp::ToiletStatusPoints built;
  built.Init(tsp_test::TestConfig());
  ASSERT_TRUE(built.SetCloudFolder(folder, "open_lid"));
  ASSERT_FALSE(built.other_part->empty());
  ASSERT_TRUE(built.other_hinge.Usable());

  fs::remove_all(folder + "/pcd");
  fs::remove_all(folder + "/traj");
  tsp::ToiletStatusPoints loaded;
  loaded.Init(tsp_test::TestConfig());
  LogCapture log;
  ASSERT_TRUE(loaded.SetCloudFolder(folder, "open_lid"));
  EXPECT_FALSE(log.HasPrefix("INFO", "cache miss"));
  EXPECT_TRUE(log.Has("INFO", "cache: loaded precomputed data OK (task=open_lid)"));
  ExpectSameTaskState(built, loaded);
  tsp::HingeInfo info;
  EXPECT_TRUE(loaded.GetHingeInfo(info));

  // Values that are not numbers come back as not numbers.
  built.plane_constraint.open_angle_deg = NAN;
  built.part_projected_area = -INFINITY;
  ASSERT_TRUE(built.SavePrecomputedCache(folder, "open_lid"));
  ASSERT_TRUE(loaded.LoadPrecomputedCache(folder, "open_lid"));
  ExpectSameTaskState(built, loaded);
}

// Rewrites one key of scalars.yaml.
std::function<void(const std::string&, const std::string&)> EditScalars(
    std::function<void(YAML::Node&)> edit) {
  return [edit](const std::string&, const std::string& cache) {
    YAML::Node doc = YAML::LoadFile(cache + "/scalars.yaml");
    edit(doc);
    YAML::Emitter out;
    out << doc;
    std::ofstream(cache + "/scalars.yaml") << out.c_str();
  };
}

std::function<void(const std::string&, const std::string&)> LutCounts(uint32_t steps,
                                                                      uint32_t pts) {
  return [steps, pts](const std::string&, const std::string& cache) {
    std::fstream f(cache + "/angle_lut.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(&steps), 4);
    f.write(reinterpret_cast<const char*>(&pts), 4);
  };
}

struct CorruptCase {
  const char* label;
  std::function<void(const std::string& folder, const std::string& cache)> spoil;
  std::string warn;  // expected WARN line; empty: silent
  bool warn_is_prefix = false;
  std::function<void(tsp::PointStatusPointsConfig&)> config = nullptr;
};

std::vector<CorruptCase> CorruptCases() {
  return {
      {"version 2", EditScalars([](YAML::Node& d) { d["version"] = 2; }),
       "cache: version mismatch, rebuilding"},
      {"other task", EditScalars([](YAML::Node& d) { d["task_name"] = "close_lid"; }),
       "cache: task_name mismatch, rebuilding"},
      {"no handle_pt_valid", EditScalars([](YAML::Node& d) { d.remove("handle_pt_valid"); }),
       "cache: load scalars.yaml failed: ", true},
      {"two-element hinge_axis_n", EditScalars([](YAML::Node& d) {
         d["hinge_axis_n"] = std::vector<float>{1.0f, 0.0f};
       }),
       ""},
      {"scalars not YAML",
       [](const std::string&, const std::string& c) {
         std::ofstream(c + "/scalars.yaml") << "version: [1\n";
       },
       "cache: load scalars.yaml failed: ", true},
      {"cloud missing",
       [](const std::string&, const std::string& c) { fs::remove(c + "/next_cloud.pcd"); },
       "cache: load pcd {c}/next_cloud.pcd failed: no such file"},
      // A save cut short by a power loss: PCL's reader would crash on the
      // first two.
      {"cloud of 0 bytes",
       [](const std::string&, const std::string& c) { fs::resize_file(c + "/flat_part.pcd", 0); },
       "cache: load pcd {c}/flat_part.pcd failed: empty file (0 bytes)"},
      {"cloud cut in its header",
       [](const std::string&, const std::string& c) { fs::resize_file(c + "/cur_cloud.pcd", 30); },
       "cache: load pcd {c}/cur_cloud.pcd failed: no complete header (no DATA line)"},
      {"cloud cut in its data",
       [](const std::string&, const std::string& c) {
         fs::resize_file(c + "/circle_inside.pcd", fs::file_size(c + "/circle_inside.pcd") / 2);
       },
       "cache: load pcd {c}/circle_inside.pcd failed: binary data cut: ", true},
      {"table missing",
       [](const std::string&, const std::string& c) { fs::remove(c + "/angle_lut.bin"); },
       "cache: open angle_lut.bin failed"},
      {"table one byte short",
       [](const std::string&, const std::string& c) {
         fs::resize_file(c + "/angle_lut.bin", fs::file_size(c + "/angle_lut.bin") - 1);
       },
       "cache: angle_lut.bin read error, rebuilding"},
      {"n_steps -1", LutCounts(0xFFFFFFFFu, 500), "cache: angle_lut.bin read error, rebuilding"},
      {"entries without points", LutCounts(441, 0), "cache: angle_lut.bin read error, rebuilding"},
      {"counts whose byte count wraps to 0", LutCounts(0x80000000u, 0x80000000u),
       "cache: angle_lut.bin read error, rebuilding"},
      {"leaf changed", nullptr, "cache: voxel_leaf_size changed, rebuilding", false,
       [](auto& c) { c.voxel_leaf_size = 0.04f; }},
      {"table step changed", nullptr, "cache: angle_lut_step_deg changed, rebuilding", false,
       [](auto& c) { c.angle_lut_step_deg = 0.5f; }},
      {"occlusion switch changed", nullptr, "cache: occlusion_check_enable changed, rebuilding",
       false, [](auto& c) { c.occlusion_check_enable = false; }},
      {"template touched",
       [](const std::string& f, const std::string&) {
         std::ofstream(f + "/pcd/close/task_capoutside.pcd", std::ios::app) << "\n";
       },
       "cache: source file pcd/close/task_capoutside.pcd changed, rebuilding"},
      {"pose information touched",
       [](const std::string& f, const std::string&) {
         std::ofstream(f + "/pcd/cover_open/toilet_pose_info.yaml", std::ios::app) << "# note\n";
       },
       "cache: source file pcd/cover_open/toilet_pose_info.yaml changed, rebuilding"},
      {"no record of settings", EditScalars([](YAML::Node& d) { d.remove("source_files"); }),
       "cache: no record of settings or source files, rebuilding"},
      // A cache saved before the other part was kept is built again, so the
      // task gets it.
      {"no record of the other part", EditScalars([](YAML::Node& d) { d.remove("other_part"); }),
       "cache: no record of the other part, rebuilding"},
      // Nor its hinge: saved before the other part was measured.
      {"no record of the other part's hinge",
       EditScalars([](YAML::Node& d) { d.remove("other_hinge"); }),
       "cache: no record of the other part, rebuilding"},
      {"other part missing",
       [](const std::string&, const std::string& c) { fs::remove(c + "/other_part.pcd"); },
       "cache: load pcd {c}/other_part.pcd failed: no such file"},
  };
}

// Cached clouds are read like the task's own files: points without a finite
// position are left out, whatever wrote them, and the task is served from the
// cache with what remains.
TEST(PrecomputedCache, NonFiniteCachedPointsAreLeftOut) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  tsp::ToiletStatusPoints built;
  built.Init(tsp_test::TestConfig());
  ASSERT_TRUE(built.SetCloudFolder(folder, "open_lid"));
  tsp::Cloud spoiled = *built.flat_part;
  spoiled[0].x = NAN;
  spoiled[1].y = INFINITY;
  spoiled[2].z = -INFINITY;
  ASSERT_EQ(pcl::io::savePCDFileBinary(tsp::PrecompCacheDir(folder, "open_lid") + "/flat_part.pcd",
                                       spoiled),
            0);
  tsp::ToiletStatusPoints loaded;
  loaded.Init(tsp_test::TestConfig());
  LogCapture log;
  ASSERT_TRUE(loaded.SetCloudFolder(folder, "open_lid"));
  EXPECT_FALSE(log.HasPrefix("INFO", "cache miss"));
  ASSERT_EQ(loaded.flat_part->size(), built.flat_part->size() - 3);
  for (size_t i = 0; i < loaded.flat_part->size(); ++i) {
    EXPECT_EQ(loaded.flat_part->points[i].getVector3fMap(),
              built.flat_part->points[i + 3].getVector3fMap());
  }
  // The angle table keeps its own copy of the part; nothing pairs them.
  EXPECT_EQ(loaded.angle_lut.front().size(), built.flat_part->size());
}

// Copies a folder with its files' mtimes, so the copy's cache still fits it.
void CopyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path rel = fs::relative(entry.path(), from);
    fs::last_write_time(fs::path(to) / rel, fs::last_write_time(entry.path()));
  }
}

// Each spoiled cache is refused with its line, and the task is rebuilt and
// cached afresh.
TEST(PrecomputedCache, SpoiledCachesAreRebuilt) {
  TempDir dir;
  const std::string pristine = tsp_test::MakeTaskFolder(dir, "pristine");
  {
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    ASSERT_TRUE(engine.SetCloudFolder(pristine, "open_lid"));
  }
  int n = 0;
  for (const auto& c : CorruptCases()) {
    SCOPED_TRACE(c.label);
    const std::string folder = dir.path() + "/case" + std::to_string(n++);
    CopyTree(pristine, folder);
    const std::string cache = tsp::PrecompCacheDir(folder, "open_lid");
    if (c.spoil) c.spoil(folder, cache);
    tsp::PointStatusPointsConfig cfg = tsp_test::TestConfig();
    if (c.config) c.config(cfg);
    tsp::ToiletStatusPoints engine;
    engine.Init(cfg);
    LogCapture log;
    ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
    EXPECT_TRUE(log.HasPrefix("INFO", "cache miss for "));
    std::string warn = c.warn;
    if (const auto at = warn.find("{c}"); at != std::string::npos) warn.replace(at, 3, cache);
    if (warn.empty()) {
      EXPECT_TRUE(log.At("WARN").empty());
    } else if (c.warn_is_prefix) {
      EXPECT_TRUE(log.HasPrefix("WARN", warn));
    } else {
      EXPECT_TRUE(log.Has("WARN", warn));
    }
    tsp::ToiletStatusPoints again;
    again.Init(cfg);
    LogCapture second;
    ASSERT_TRUE(again.SetCloudFolder(folder, "open_lid"));
    EXPECT_FALSE(second.HasPrefix("INFO", "cache miss for "));
  }
}

// Counts that announce 10^10 points must be refused before anything is
// allocated: run where an allocation of that size cannot succeed.
TEST(PrecomputedCache, HugeCountsAreRefusedBeforeAllocating) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  {
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
  }
  LutCounts(100000, 100000)(folder, tsp::PrecompCacheDir(folder, "open_lid"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for the process as it is plus 1 GiB; the table would need 120 GB.
    // AddressSanitizer reserves terabytes of address space up front.
    if (!fixture_wait::InSanitizerStage()) {
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
      const rlimit rl{limit, limit};
      setrlimit(RLIMIT_AS, &rl);
    }
    tsp::ToiletStatusPoints engine;
    engine.Init(tsp_test::TestConfig());
    LogCapture log;
    const bool ok = engine.SetCloudFolder(folder, "open_lid") &&
                    log.Has("WARN", "cache: angle_lut.bin read error, rebuilding");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What identifies a saved state: (projected area, flat part size, table start).
struct Marker {
  float area;
  size_t flat;
  float lut_start;
  bool operator==(const Marker& o) const {
    return area == o.area && flat == o.flat && lut_start == o.lut_start;
  }
};
Marker MarkerOf(const tsp::ToiletStatusPoints& e) {
  return {e.part_projected_area, e.flat_part->size(), e.lut_start_deg};
}
void MakeNew(tsp::ToiletStatusPoints& e, int k) {
  e.part_projected_area = 1.0f + k;
  e.flat_part->push_back(pcl::PointXYZ(0, 0, 0));
  e.lut_start_deg = 1.0f + k;
}
Marker Loaded(const std::string& folder) {
  tsp::ToiletStatusPoints e;
  e.Init(tsp_test::TestConfig());
  if (!e.LoadPrecomputedCache(folder, "open_lid")) return {-1, 0, -1};
  return MarkerOf(e);
}

const char* const kSaveSteps[] = {"cur_cloud.pcd",    "next_cloud.pcd",  "flat_part.pcd",
                                  "upright_part.pcd", "cap_outside.pcd", "circle_inside.pcd",
                                  "other_part.pcd",   "angle_lut.bin",   "scalars.yaml"};

TEST(PrecomputedCache, InterruptedSaveLeavesTheOldCacheWhole) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
  const Marker old = MarkerOf(engine);
  int k = 0;
  for (const char* step : kSaveSteps) {
    SCOPED_TRACE(step);
    tsp::ToiletStatusPoints e;
    e.Init(tsp_test::TestConfig());
    ASSERT_TRUE(e.LoadPrecomputedCache(folder, "open_lid"));
    MakeNew(e, k++);
    e.SetCacheWriteObserver([step](const std::string& s) { return s != step; });
    EXPECT_FALSE(e.SavePrecomputedCache(folder, "open_lid"));
    EXPECT_EQ(Loaded(folder), old);
  }
  MakeNew(engine, 100);
  ASSERT_TRUE(engine.SavePrecomputedCache(folder, "open_lid"));
  EXPECT_EQ(Loaded(folder), MarkerOf(engine));
  // Only the cache itself is left in the cache folder.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(folder + "/.precomp_cache")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(PrecomputedCache, SaveKilledAtAnyPointLoadsOldOrNew) {
  TempDir dir;
  const std::string folder = tsp_test::MakeTaskFolder(dir);
  tsp::ToiletStatusPoints engine;
  engine.Init(tsp_test::TestConfig());
  ASSERT_TRUE(engine.SetCloudFolder(folder, "open_lid"));
  std::vector<std::string> steps(std::begin(kSaveSteps), std::end(kSaveSteps));
  steps.push_back("rename");
  int k = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    const Marker before = Loaded(folder);
    tsp::ToiletStatusPoints e;
    e.Init(tsp_test::TestConfig());
    ASSERT_TRUE(e.LoadPrecomputedCache(folder, "open_lid"));
    MakeNew(e, k++);
    const Marker next = MarkerOf(e);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      e.SetCacheWriteObserver([step](const std::string& s) {
        if (s == step) raise(SIGKILL);
        return true;
      });
      e.SavePrecomputedCache(folder, "open_lid");
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const Marker after = Loaded(folder);
    if (step == "rename") {
      EXPECT_EQ(after, next);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
