// The input record: five files, their YAML, frame names with "/", and records
// of one millisecond kept apart.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>
#include <sstream>

#include <pcl/io/ply_io.h>

#include "app_support.h"

namespace status_points_test {
namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(InputRecord, WritesFiveFilesAndNeverReusesAFolder) {
  TempDir dir;
  TestApp app;
  app.config_.toilet_status_points_record_path_base = (dir.path() / "base" / "deeper").string();
  app.config_.aruco_world_frame = "/aruco_world";
  pcl::PointCloud<pcl::PointXYZI> cloud;
  pcl::PointXYZI p;
  p.x = 1, p.y = 2, p.z = 3, p.intensity = 40;
  cloud.points.push_back(p);
  cloud.points.push_back(p);  // width and height stay 0
  sensor_msgs::msg::JointState joints;
  joints.name = {"joint1", "joint2"};
  joints.position = {0.5};
  const std::string request = "req_type: step\ntask_name: open_lid\nuuid: a  \n";
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
  const Eigen::Vector3d t(1.0, -2.0, 0.5);

  // Several records within one millisecond or so: each its own folder.
  for (int i = 0; i < 4; ++i) app.RecordInputData(cloud, q, t, joints, request);
  std::set<fs::path> folders;
  for (const auto& e : fs::directory_iterator(dir.path() / "base" / "deeper")) {
    folders.insert(e.path());
  }
  ASSERT_EQ(folders.size(), 4u);
  const fs::path f = *folders.begin();
  EXPECT_EQ(f.filename().string().size(), std::string("20240131_235959_007").size());

  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(f)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"cloud.ply", "base_link_to__aruco_world_tf.yaml",
                                          "joint_state.yaml", "req.yaml", "meta.yaml"}));
  EXPECT_EQ(Read(f / "req.yaml"), request);

  const YAML::Node tf = YAML::LoadFile((f / "base_link_to__aruco_world_tf.yaml").string());
  EXPECT_EQ(tf["frame_id"].as<std::string>(), "/aruco_world");
  EXPECT_EQ(tf["child_frame_id"].as<std::string>(), "base_link");
  EXPECT_DOUBLE_EQ(tf["translation"][1].as<double>(), -2.0);
  EXPECT_NEAR(tf["rotation"][0].as<double>(), q.w(), 1e-12);
  EXPECT_NEAR(tf["rotation"][3].as<double>(), q.z(), 1e-12);

  const YAML::Node js = YAML::LoadFile((f / "joint_state.yaml").string());
  EXPECT_EQ(js["names"].size(), 2u);
  EXPECT_EQ(js["positions"].size(), 1u);

  const YAML::Node meta = YAML::LoadFile((f / "meta.yaml").string());
  std::vector<std::string> keys;
  for (const auto& kv : meta) keys.push_back(kv.first.as<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"cloud_topic", "cloud_frame_id", "service_name",
                                            "aruco_world_frame"}));
  EXPECT_EQ(meta["cloud_frame_id"].as<std::string>(), "");

  pcl::PointCloud<pcl::PointXYZI> back;
  ASSERT_EQ(pcl::io::loadPLYFile((f / "cloud.ply").string(), back), 0);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.points[1].intensity, 40.0f);
}

TEST(InputRecord, AnUncreatableBaseWritesNothing) {
  TempDir dir;
  TestApp app;
  std::ofstream(dir.path() / "file") << "x";
  app.config_.toilet_status_points_record_path_base = (dir.path() / "file" / "sub").string();
  app.RecordInputData({}, Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero(), {}, "r");
  EXPECT_FALSE(fs::exists(dir.path() / "file" / "sub"));
}

}  // namespace
}  // namespace status_points_test
