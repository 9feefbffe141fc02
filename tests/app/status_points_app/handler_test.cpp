// The handler's answers that need no sensor data, and the cloud intake.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <pcl_conversions/pcl_conversions.h>

#include "../toilet_status_points/log_capture.h"
#include "app_support.h"

namespace status_points_test {
namespace {

using Srv = PerceptionApp::ArmPerceptionCommon;

YAML::Node Call(TestApp& app, const std::string& request) {
  auto req = std::make_shared<Srv::Request>();
  req->request = request;
  auto res = std::make_shared<Srv::Response>();
  app.HandleToiletPointsStatusService(req, res);
  return YAML::Load(res->response);
}

std::vector<std::string> Keys(const YAML::Node& n) {
  std::vector<std::string> keys;
  for (const auto& kv : n) keys.push_back(kv.first.as<std::string>());
  return keys;
}

const std::vector<std::string> kFailureKeys = {"success",   "message",    "state",    "status",
                                               "retry_now", "need_check", "pass_now", "elapsed_ms"};

class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "root");
    task_ = root_.path() / "root" / "compartment_a";
    fixture_lidar::TaskFolderOptions small;
    small.mapping_points = 4000;
    small.part_points = 800;
    fixture_lidar::WriteTaskFolder(task_.string(), small);
    ASSERT_TRUE(app_.SetUp(root_.path(), root_.path() / "root"));
  }
  TempDir root_;
  fs::path task_;
  TestApp app_;
};

TEST_F(Handler, MalformedRequestsGetTheParseAnswerAndChangeNothing) {
  for (const char* text : {"{not yaml", "req_type: init\ntask_name: open_lid", "- a\n- b"}) {
    const YAML::Node a = Call(app_, text);
    EXPECT_EQ(Keys(a), (std::vector<std::string>{"success", "message", "state", "elapsed_ms"}))
        << text;
    EXPECT_FALSE(a["success"].as<bool>()) << text;
    EXPECT_EQ(a["message"].as<std::string>().rfind("request parse failed: ", 0), 0u) << text;
    EXPECT_EQ(a["state"].as<std::string>(), "GO_TO_TOUCH");
  }
  EXPECT_FALSE(app_.need_check);
  EXPECT_FALSE(app_.cloud_subscription);
}

// Until an init succeeds, and after one fails, nothing listens and a step is
// answered at once.
TEST_F(Handler, RefusedOrFailedInitLeavesNoTaskAndNoSubscriptions) {
  const fs::path outside = root_.path() / "outside";
  fixture_lidar::TaskFolderOptions small;
  small.mapping_points = 2000;
  small.part_points = 400;
  fixture_lidar::WriteTaskFolder(outside.string(), small);
  fs::create_directory_symlink(outside, root_.path() / "root" / "link_out");
  struct Case {
    std::string uuid, task;
  };
  const Case cases[] = {
      {"compartment_a", "open_sesame"},
      {"../outside", "open_lid"},
      {"compartment_a/../../outside", "open_lid"},
      {"a/b", "open_lid"},
      {outside.string(), "open_lid"},
      {"link_out", "open_lid"},
      {"missing", "open_lid"},
      {"", "open_lid"},
  };
  const YAML::Node first = Call(app_, "req_type: step\ntask_name: open_lid\nuuid: x");
  EXPECT_EQ(first["message"].as<std::string>(), "no task set up");
  for (const auto& c : cases) {
    const YAML::Node a =
        Call(app_, "req_type: init\ntask_name: " + c.task + "\nuuid: '" + c.uuid + "'");
    EXPECT_EQ(Keys(a), kFailureKeys) << c.uuid;
    EXPECT_FALSE(a["success"].as<bool>());
    EXPECT_EQ(a["message"].as<std::string>(),
              "SetCloudFolder failed for uuid=" + c.uuid + " task=" + c.task);
    EXPECT_EQ(a["status"].as<std::string>(), "IN_PROGRESS");
    EXPECT_TRUE(a["need_check"].as<bool>());
    EXPECT_FALSE(app_.cloud_subscription) << c.uuid;
    EXPECT_FALSE(app_.joint_state_subscription) << c.uuid;
    nuvexia::perception::toilet_status_points::HingeInfo h;
    EXPECT_FALSE(app_.toilet_points_engine->GetHingeInfo(h)) << c.uuid;
    const YAML::Node step = Call(app_, "req_type: step\ntask_name: open_lid\nuuid: x");
    EXPECT_EQ(step["message"].as<std::string>(), "no task set up") << c.uuid;
  }
  // A good init starts the subscriptions; without a cloud the step waits 100 ms.
  const YAML::Node ok = Call(app_, "req_type: init\ntask_name: open_lid\nuuid: compartment_a");
  EXPECT_EQ(ok["message"].as<std::string>(), "wait for point cloud timeout");
  EXPECT_FALSE(ok["success"].as<bool>());
  EXPECT_TRUE(app_.cloud_subscription);
  EXPECT_TRUE(app_.joint_state_subscription);
}

// A task folder whose pose information cannot be read (a YAML conversion
// error) fails the init the same way: after a good init of another task,
// nothing listens, no task is left and the next step says so.
TEST_F(Handler, InitWithABrokenPoseFileTakesTheFailedInitPath) {
  const fs::path broken = root_.path() / "root" / "compartment_b";
  fixture_lidar::TaskFolderOptions small;
  small.mapping_points = 2000;
  small.part_points = 400;
  fixture_lidar::WriteTaskFolder(broken.string(), small);
  const fs::path back = broken / "pcd" / "cover_open" / "toilet_pose_info.yaml";
  std::stringstream text;
  text << std::ifstream(back).rdbuf();
  std::string yaml = text.str();
  const std::string key = "open_angle_deg: ";
  for (size_t at = yaml.find(key); at != std::string::npos; at = yaml.find(key, at + 1)) {
    yaml.replace(at + key.size(), yaml.find('\n', at) - at - key.size(), "not_a_number");
  }
  std::ofstream(back) << yaml;

  Call(app_, "req_type: init\ntask_name: open_lid\nuuid: compartment_a");
  ASSERT_TRUE(app_.cloud_subscription);
  tsp_test::LogCapture log;
  const YAML::Node a = Call(app_, "req_type: init\ntask_name: open_lid\nuuid: compartment_b");
  EXPECT_EQ(Keys(a), kFailureKeys);
  EXPECT_EQ(a["message"].as<std::string>(),
            "SetCloudFolder failed for uuid=compartment_b task=open_lid");
  EXPECT_TRUE(log.HasPrefix("INFO", "toilet_status_points/init_set_cloud_folder cost time is "));
  EXPECT_TRUE(log.HasPrefix("ERROR", "set up task open_lid from compartment_b failed: "));
  EXPECT_FALSE(app_.cloud_subscription);
  EXPECT_FALSE(app_.joint_state_subscription);
  nuvexia::perception::toilet_status_points::HingeInfo h;
  EXPECT_FALSE(app_.toilet_points_engine->GetHingeInfo(h));
  const YAML::Node step = Call(app_, "req_type: step\ntask_name: open_lid\nuuid: x");
  EXPECT_EQ(step["message"].as<std::string>(), "no task set up");
}

// Weak returns and points without a position stay out of the engine's cloud;
// the XYZI cloud keeps the message as it came.
TEST_F(Handler, CloudIntakeDropsWeakAndNonFinitePointsFromTheEngineCloudOnly) {
  pcl::PointCloud<pcl::PointXYZI> in;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto add = [&](float x, float i) {
    pcl::PointXYZI p;
    p.x = x, p.y = 1, p.z = 2, p.intensity = i;
    in.push_back(p);
  };
  add(1, 5.0f);   // kept: exactly at the floor
  add(2, 4.99f);  // weak
  add(nan, 50);   // no position
  add(3, nan);    // NaN intensity is not below the floor
  add(INFINITY, 50);
  add(4, 50);  // y not finite
  in.back().y = nan;
  add(5, 50);  // z not finite
  in.back().z = -INFINITY;
  auto msg = std::make_shared<sensor_msgs::msg::PointCloud2>();
  pcl::toROSMsg(in, *msg);
  msg->header.frame_id = "lidar";
  app_.cloud_queue.Push(msg);
  sensor_msgs::msg::PointCloud2 out_msg;
  pcl::PointCloud<pcl::PointXYZI> xyzi;
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> xyz;
  std::string error;
  ASSERT_TRUE(app_.WaitAndConvertCloud(out_msg, xyzi, xyz, error));
  EXPECT_EQ(xyzi.size(), 7u);
  EXPECT_EQ(xyzi.header.frame_id, "lidar");
  ASSERT_EQ(xyz->size(), 2u);
  EXPECT_EQ(xyz->points[0].x, 1.0f);
  EXPECT_EQ(xyz->points[1].x, 3.0f);
  EXPECT_EQ(xyz->header.frame_id, "");
  // Nothing queued: 100 ms, then the time-out.
  EXPECT_FALSE(app_.WaitAndConvertCloud(out_msg, xyzi, xyz, error));
  EXPECT_EQ(error, "wait for point cloud timeout");
}

}  // namespace
}  // namespace status_points_test
