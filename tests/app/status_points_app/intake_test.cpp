// The compartment status intake refuses lying clouds and unusable joint
// states itself, before pcl_conversions or the arm model read them, and takes
// the next good message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <pcl_conversions/pcl_conversions.h>

#include "app_support.h"

namespace status_points_intake_test {

using sensor_msgs::msg::JointState;
using sensor_msgs::msg::PointCloud2;
using status_points_test::TempDir;
using status_points_test::TestApp;

class IntakeApp : public TestApp {
 public:
  using PerceptionApp::joint_state_queue;
};

PointCloud2 GoodCloud() {
  pcl::PointCloud<pcl::PointXYZI> points;
  for (int i = 0; i < 6; ++i) {
    pcl::PointXYZI p;
    p.x = float(i), p.y = 1, p.z = 2, p.intensity = 50;
    points.push_back(p);
  }
  PointCloud2 msg;
  pcl::toROSMsg(points, msg);
  msg.header.frame_id = "lidar";
  return msg;
}

JointState ArmJoints() {
  JointState js;
  js.name = {"joint1", "joint2", "joint3"};
  js.position = {0.0, 0.3, -0.2};
  return js;
}

class Intake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.SetUp(dir_.path(), dir_.path())); }

  // Queues `msg` as the subscription callback does and takes it.
  bool TakeCloud(const PointCloud2& msg, std::string& error) {
    app_.cloud_queue.Push(std::make_shared<PointCloud2>(msg));
    return app_.WaitAndConvertCloud(taken_, xyzi_, xyz_, error);
  }
  bool TakeJoints(const JointState& msg, std::vector<TestApp::ArmLink>& links, std::string& error) {
    app_.joint_state_queue.Push(std::make_shared<JointState>(msg));
    JointState taken;
    return app_.GetArmLinksInBase(links, taken, error);
  }

  TempDir dir_;
  IntakeApp app_;
  PointCloud2 taken_;
  pcl::PointCloud<pcl::PointXYZI> xyzi_;
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> xyz_;
};

TEST_F(Intake, LyingCloudsAreRefusedAndTheNextGoodOneIsConverted) {
  struct Row {
    const char* name;
    std::function<void(PointCloud2&)> change;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"row_step of 256 MiB over 16 bytes",
       [](PointCloud2& c) {
         c.width = c.height = 1;
         c.row_step = 256u << 20;
         c.data.resize(16);
       },
       "data holds 16 bytes; row_step 268435456 x height 1"},
      {"15 rows of a 256 MiB stride",
       [](PointCloud2& c) {
         c.height = 15;
         c.row_step = 256u << 20;
       },
       "row_step 268435456 x height 15"},
      {"row_step of 1 GiB", [](PointCloud2& c) { c.row_step = 1u << 30; }, "row_step 1073741824"},
      {"point_step beyond the row", [](PointCloud2& c) { c.point_step = 64; }, "is smaller than"},
      {"height x width beyond the data", [](PointCloud2& c) { c.height = 1000; }, "x height 1000"},
      {"x past the point", [](PointCloud2& c) { c.fields[0].offset = 30; }, "field 'x'"},
      {"z as float64", [](PointCloud2& c) { c.fields[2].datatype = 8; }, "field 'z' is float64"},
  };
  std::string error;
  for (const Row& row : rows) {
    PointCloud2 cloud = GoodCloud();
    row.change(cloud);
    xyz_.reset();
    EXPECT_FALSE(TakeCloud(cloud, error)) << row.name;
    EXPECT_EQ(error.rfind("point cloud refused: ", 0), 0u) << row.name << ": " << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
    EXPECT_FALSE(xyz_) << row.name;  // nothing converted
    EXPECT_TRUE(xyzi_.empty()) << row.name;
  }
  ASSERT_TRUE(TakeCloud(GoodCloud(), error)) << error;
  EXPECT_EQ(xyzi_.size(), 6u);
  ASSERT_TRUE(xyz_);
  EXPECT_EQ(xyz_->size(), 6u);
}

TEST_F(Intake, UnusableJointStatesAreRefusedAndTheNextGoodOnePosesTheArm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::function<void(JointState&)> change;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"a position short", [](JointState& j) { j.position.pop_back(); },
       "joint state refused: joint state has 3 names but 2 positions"},
      {"a name short", [](JointState& j) { j.name.pop_back(); }, "has 2 names but 3 positions"},
      {"NaN arm joint", [&](JointState& j) { j.position[1] = nan; },
       "joint state refused: joint 'joint2' has position nan"},
      {"infinite arm joint", [](JointState& j) { j.position[2] = INFINITY; },
       "joint 'joint3' has position inf"},
  };
  std::vector<TestApp::ArmLink> links;
  std::string error;
  for (const Row& row : rows) {
    JointState joints = ArmJoints();
    row.change(joints);
    EXPECT_FALSE(TakeJoints(joints, links, error)) << row.name;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
    EXPECT_TRUE(links.empty()) << row.name;
  }
  // A joint that is not the arm's may carry anything.
  JointState with_wheel = ArmJoints();
  with_wheel.name.push_back("wheel_left");
  with_wheel.position.push_back(nan);
  ASSERT_TRUE(TakeJoints(with_wheel, links, error)) << error;
  EXPECT_FALSE(links.empty());
  links.clear();
  ASSERT_TRUE(TakeJoints(ArmJoints(), links, error)) << error;
  EXPECT_FALSE(links.empty());
}

}  // namespace status_points_intake_test
