// The correction record: file sets, coloured point files and the offline part
// cloud reader.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <yaml-cpp/yaml.h>

#include "adaptive_record.h"
#include "correction_rig.h"
#include "log_capture.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using namespace nuvexia::perception;
using adaptive_test::ReadFile;
using adaptive_test::WriteFile;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// One computed correction: images, a mask, a ring cloud and its frame.
struct RecordCase {
  fixture_compartment_tree::CompartmentTree tree;
  AdaptiveImages images;
  AdaptiveDetection detection;
  sensor_msgs::msg::CameraInfo info;
  nearlid::NoHandleGraspSource source;
  std::vector<Eigen::Vector3d> cloud;
  adaptive::AdaptiveFrame frame;
  AdaptiveRecordInputs in;
  fs::path root = tree.base() / "records";
  const std::chrono::system_clock::time_point stamp = std::chrono::system_clock::now();

  explicit RecordCase(int points = 2000) {
    images["color"] = std::make_shared<cv::Mat>(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    images["depth"] = std::make_shared<cv::Mat>(48, 64, CV_16UC1, cv::Scalar(4000));
    detection.label_masks[0] = cv::Mat(48, 64, CV_8UC1, cv::Scalar(255));
    detection.label_masks[1] = cv::Mat();  // empty: skipped
    info.k = {50, 0, 32, 0, 50, 24, 0, 0, 1};
    info.width = 64;
    info.height = 48;
    source.ok = true;
    source.traj_yaml_path = "/data/c01/traj/x.yaml";
    cloud = adaptive_test::Ring({0.6, 0.0, 0.45}, points);
    frame = adaptive::build(cloud);
    in.images = &images;
    in.detection = &detection;
    in.camera_info = &info;
    in.q_camera = Eigen::Quaterniond(0, 1, 0, 0);  // looking down from 1 m
    in.t_camera = {0.6, 0.0, 1.0};
    in.task_type_raw = "task_name: close_lid\n";
    in.task_name = "close_lid";
    in.trajectory_id = "task_close_lid-hook-3";
    in.source = &source;
    in.endpose_index = 90;
    in.start = {0.6, 0.2, 0.45};
    in.target = {0.61, 0.2, 0.45};
    in.dx = 0.01;
    in.online_cloud = &cloud;
    in.frame = &frame;
    in.toilet_info_root = tree.root().string();
    in.toilet_id = "c01";
  }

  fs::path Save(bool raw, bool vis) {
    SaveAdaptiveRecord(in, root, raw, vis, stamp);
    fs::path newest;
    for (const auto& day : fs::directory_iterator(root)) {
      for (const auto& time : fs::directory_iterator(day)) {
        if (newest.empty() || time.path().string() > newest.string()) newest = time.path();
      }
    }
    return newest;
  }
};

int PlyVertexCount(const fs::path& ply) {
  for (const auto& line : adaptive_test::Lines(ReadFile(ply))) {
    if (line.rfind("element vertex ", 0) == 0) return std::stoi(line.substr(15));
  }
  return -1;
}

TEST(AdaptiveRecord, FileSetsFollowTheSwitches) {
  RecordCase c;
  const fs::path raw_only = c.Save(true, false);
  EXPECT_EQ(Names(raw_only), (std::set<std::string>{"raw"}));
  EXPECT_EQ(
      Names(raw_only / "raw"),
      (std::set<std::string>{"color_ok.jpg", "depth.png", "mask_label0.png", "camera_info.yaml",
                             "tf_base_to_camera.yaml", "world_to_base.yaml", "request_raw.yaml",
                             "correction_meta.yaml", "online_frame.yaml", "online_cloud.ply"}));
  EXPECT_EQ(ReadFile(raw_only / "raw" / "request_raw.yaml"), c.in.task_type_raw);
  const YAML::Node camera = YAML::LoadFile((raw_only / "raw" / "tf_base_to_camera.yaml").string());
  EXPECT_EQ(camera["frame_id"].as<std::string>(), "arm_base_link");
  EXPECT_EQ(camera["rotation_wxyz"][1].as<double>(), 1.0);
  const cv::Mat depth = cv::imread((raw_only / "raw" / "depth.png").string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(depth.type(), CV_16UC1);

  // The same time folder again: a second folder with "_1".
  c.in.abnormal = true;
  const fs::path vis_only = c.Save(false, true);
  EXPECT_EQ(vis_only.filename().string(), raw_only.filename().string() + "_1");
  EXPECT_EQ(Names(vis_only), (std::set<std::string>{"vis"}));
  EXPECT_EQ(Names(vis_only / "vis"),
            (std::set<std::string>{"depth_vis.png", "color_masks_overlay.jpg", "correction_3d.ply",
                                   "correction_2d_overlay.jpg", "comparison_3d.ply"}));
  const cv::Mat depth8 =
      cv::imread((vis_only / "vis" / "depth_vis.png").string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(depth8.at<uint8_t>(0, 0), 255);  // 4000 mm
}

TEST(AdaptiveRecord, MetaAndFrameFiles) {
  RecordCase c;
  c.in.abnormal = true;
  c.in.dx = 0.0601;
  const fs::path folder = c.Save(true, false);
  EXPECT_TRUE(fs::exists(folder / "raw" / "color_abnormal.jpg"));
  const YAML::Node meta = YAML::LoadFile((folder / "raw" / "correction_meta.yaml").string());
  EXPECT_TRUE(meta["abnormal"].as<bool>());
  EXPECT_EQ(meta["phi_deg"].as<int>(), 90);
  EXPECT_NEAR(meta["offset_mm"][0].as<double>(), 60.1, 1e-9);
  EXPECT_EQ(meta["online_cloud_pts"].as<int>(), 2000);
  EXPECT_EQ(meta["grasp_source_metadata"]["source_theta_num"].as<int>(), 360);
  const YAML::Node frame = YAML::LoadFile((folder / "raw" / "online_frame.yaml").string());
  EXPECT_EQ(frame["inner_profile"].size(), 360u);
  const auto ply = adaptive_test::Lines(ReadFile(folder / "raw" / "online_cloud.ply"));
  EXPECT_EQ(ply[2], "element vertex 2000");
  EXPECT_EQ(ply.size(), 7u + 2000u);
  EXPECT_EQ(ply[7], "0.75 0 0.45");  // default stream formatting
}

TEST(AdaptiveRecord, ColouredPointFilesSampleLargeClouds) {
  const struct {
    int points;
    int online_vertices;
  } cases[] = {{15999, 15999}, {16000, 8000}, {24000, 8000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.points);
    RecordCase c(k.points);
    const fs::path folder = c.Save(false, true);
    EXPECT_EQ(PlyVertexCount(folder / "vis" / "correction_3d.ply"), k.online_vertices + 374);
    // No offline part cloud in the tree: the comparison holds the same vertices.
    EXPECT_EQ(PlyVertexCount(folder / "vis" / "comparison_3d.ply"), k.online_vertices + 374);
  }
  RecordCase c;
  const auto lines =
      adaptive_test::Lines(ReadFile(c.Save(false, true) / "vis" / "correction_3d.ply"));
  EXPECT_EQ(lines[10], "0.750000 0.000000 0.450000 40 200 40");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 9), "255 255 0");
}

// PCD files of the recorded part cloud: ascii, binary, and refused headers.
TEST(AdaptiveRecord, OfflinePartCloudFormats) {
  fixture_compartment_tree::CompartmentTree tree;
  std::string binary = "FIELDS x y z\nSIZE 4 4 4\nPOINTS 2\nDATA binary\n";
  const float xyz[6] = {1, 2, 3, 4, 5, 6};
  binary.append(reinterpret_cast<const char*>(xyz), sizeof(xyz));
  std::string padded = "FIELDS x y z rgb\r\nSIZE 4 4 4 4\r\nPOINTS 1\r\nDATA binary\r\n";
  const float xyzc[4] = {1, 2, 3, 0};
  padded.append(reinterpret_cast<const char*>(xyzc), sizeof(xyzc));
  const struct {
    const char* name;
    std::string text;
    size_t points;
    int step;
  } cases[] = {
      {"ascii", "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nPOINTS 3\nDATA ascii\n1 2 3\n4 5 6 7\n", 2,
       12},
      {"ascii stops at a bad line", "FIELDS x y z\nSIZE 4 4 4\nPOINTS 3\nDATA ascii\n1 2 3\nx\n", 1,
       12},
      {"binary", binary, 2, 12},
      {"binary with a fourth field and CR LF", padded, 1, 16},
      {"binary_compressed", "FIELDS x y z\nSIZE 4 4 4\nPOINTS 1\nDATA binary_compressed\n", 0, 12},
      {"no z", "FIELDS x y\nSIZE 4 4\nPOINTS 1\nDATA ascii\n1 2\n", 0, 8},
      {"z past the point step", "FIELDS x y z\nSIZE 4 4 2\nPOINTS 1\nDATA binary\n123456789", 0,
       10},
      {"short binary record", "FIELDS x y z\nSIZE 4 4 4\nPOINTS 5\nDATA binary\n12345", 0, 12},
      // Sizes that are no PCD field size are refused before any record is
      // made (summed, these would pass int's range or ask for 2 GiB).
      {"field of 2147483647 bytes",
       "FIELDS x y z rgb\nSIZE 4 4 4 2147483647\nPOINTS 1\nDATA binary\n123456789012", 0, 0},
      {"sizes past int's range",
       "FIELDS x y z a b\nSIZE 4 4 4 2147483647 2147483647\nPOINTS 1\nDATA binary\n1", 0, 0},
      {"size not a number", "FIELDS x y z\nSIZE 4 4 four\nPOINTS 1\nDATA ascii\n1 2 3\n", 0, 0},
      {"size 16", "FIELDS x y z\nSIZE 4 4 16\nPOINTS 1\nDATA ascii\n1 2 3\n", 0, 0},
  };
  const Eigen::Quaterniond q_world(std::sqrt(0.5), 0, 0, std::sqrt(0.5));  // 90 deg about z
  const Eigen::Vector3d t_world(1, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tree.WriteFile("cloud.pcd", c.text);
    records_test::LogCapture log;
    std::string format;
    int step = -1;
    const auto points = ReadOfflinePartCloud(path, q_world, t_world, format, step);
    EXPECT_EQ(points.size(), c.points);
    EXPECT_EQ(step, c.step);
    if (!points.empty()) {
      // World (1, 2, 3) is base R^T ((1, 2, 3) - (1, 0, 0)) = (2, 0, 3).
      EXPECT_NEAR((points[0] - Eigen::Vector3d(2, 0, 3)).norm(), 0.0, 1e-6);
    }
    if (std::string(c.name) == "binary_compressed") {
      EXPECT_TRUE(log.Contains("离线pcd为binary_compressed格式，暂不支持"));
    }
  }
}

TEST(AdaptiveRecord, OfflineCloudJoinsTheComparisonAndFailuresEndTheRecord) {
  RecordCase c;
  c.tree.WriteFile("root/c01/pcd/cover_open/fix_cap.pcd",
                   "FIELDS x y z\nSIZE 4 4 4\nPOINTS 2\nDATA ascii\n1 2 3\n4 5 6\n");
  {
    records_test::LogCapture log;
    const fs::path folder = c.Save(false, true);
    EXPECT_EQ(PlyVertexCount(folder / "vis" / "comparison_3d.ply"), 2000 + 2 + 374);
    EXPECT_TRUE(log.Contains("[自适应修正] 离线pcd加载 2 个点(format=ascii point_step=12)"));
    EXPECT_TRUE(log.Contains("[自适应修正] 数据已保存: "));
  }
  // A malformed point count and a mask of the wrong size each end the record.
  c.tree.WriteFile("root/c01/pcd/cover_open/fix_cap.pcd",
                   "FIELDS x y z\nPOINTS many\nDATA ascii\n");
  {
    records_test::LogCapture log;
    const fs::path folder = c.Save(false, true);
    EXPECT_TRUE(log.Contains("[自适应修正] 落盘失败(不影响主流程): "));
    EXPECT_TRUE(fs::exists(folder / "vis" / "correction_3d.ply"));
    EXPECT_FALSE(fs::exists(folder / "vis" / "comparison_3d.ply"));
  }
  c.detection.label_masks[0] = cv::Mat(10, 10, CV_8UC1, cv::Scalar(255));
  records_test::LogCapture log;
  const fs::path folder = c.Save(true, true);
  EXPECT_TRUE(log.Contains("[自适应修正] 落盘失败(不影响主流程): "));
  EXPECT_FALSE(log.Contains("数据已保存"));
  EXPECT_FALSE(fs::exists(folder / "raw" / "correction_meta.yaml"));
}

}  // namespace
