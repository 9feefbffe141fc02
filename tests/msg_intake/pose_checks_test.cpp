// Camera calibrations, joint states and transforms with numbers the node
// cannot use are refused with their reason; usable ones pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "msg_intake/camera_info_check.h"
#include "msg_intake/joint_state_check.h"
#include "msg_intake/transform_check.h"

namespace pose_checks_test {

namespace intake = nuvexia::msg_intake;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs `check` on `base` changed by each row; a row's reason nullptr means accepted.
template <class Msg>
struct Row {
  const char* name;
  std::function<void(Msg&)> change;
  const char* reason;
};

template <class Msg, class Check>
void ExpectRows(const Msg& base, const std::vector<Row<Msg>>& rows, Check check) {
  for (const Row<Msg>& row : rows) {
    Msg msg = base;
    row.change(msg);
    const intake::Refusal refusal = check(msg);
    if (row.reason == nullptr) {
      EXPECT_FALSE(refusal) << row.name << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << row.name;
      EXPECT_NE(refusal->find(row.reason), std::string::npos) << row.name << ": " << *refusal;
    }
  }
}

TEST(CameraInfoCheck, CalibrationsTheServicesCannotUseAreRefused) {
  using Info = sensor_msgs::msg::CameraInfo;
  Info base;
  base.width = 640;
  base.height = 480;
  base.k = {600, 0, 320, 0, 605, 240, 0, 0, 1};
  base.d = {0.1, -0.2, 0.0, 0.0, 0.05};
  ExpectRows<Info>(
      base,
      {{"as sent", [](Info&) {}, nullptr},
       {"no distortion", [](Info& i) { i.d.clear(); }, nullptr},
       {"rational polynomial", [](Info& i) { i.d.resize(8, 0.0); }, nullptr},
       {"NaN principal point", [](Info& i) { i.k[2] = kNan; },
        "k holds a value that is not finite"},
       {"infinite fx", [](Info& i) { i.k[0] = kInf; }, "k holds a value that is not finite"},
       {"fx 0", [](Info& i) { i.k[0] = 0; }, "fx 0 and fy 605 must be positive"},
       {"negative fy", [](Info& i) { i.k[4] = -605; }, "must be positive"},
       {"no width", [](Info& i) { i.width = 0; }, "image size 0 x 480"},
       {"height past int32", [](Info& i) { i.height = 1u << 31; }, "image size 640 x 2147483648"},
       {"six coefficients", [](Info& i) { i.d.push_back(0.0); },
        "has 6 distortion coefficients; 0, 4, 5, 8, 12 or 14 expected"},
       {"NaN coefficient", [](Info& i) { i.d[1] = kNan; }, "d holds a value that is not finite"}},
      [](const Info& i) { return intake::CheckCameraInfo(i); });
}

TEST(JointStateCheck, UnequalListsAndUnusableArmJointsAreRefused) {
  using Joints = sensor_msgs::msg::JointState;
  Joints base;
  base.name = {"joint1", "wheel_left", "joint2"};
  base.position = {0.1, 0.2, 0.3};
  const auto arm = [](const std::string& joint) { return joint.rfind("joint", 0) == 0; };
  ExpectRows<Joints>(
      base,
      {{"as sent", [](Joints&) {}, nullptr},
       {"a position short", [](Joints& j) { j.position.pop_back(); },
        "joint state has 3 names but 2 positions"},
       {"a name short", [](Joints& j) { j.name.pop_back(); },
        "joint state has 2 names but 3 positions"},
       {"no positions", [](Joints& j) { j.position.clear(); }, "3 names but 0 positions"},
       {"NaN arm joint", [](Joints& j) { j.position[2] = kNan; },
        "joint 'joint2' has position nan"},
       {"infinite arm joint", [](Joints& j) { j.position[0] = -kInf; },
        "joint 'joint1' has position -inf"},
       {"NaN on a joint the arm does not use", [](Joints& j) { j.position[1] = kNan; }, nullptr},
       {"an arm joint named twice",
        [](Joints& j) {
          j.name.push_back("joint1");
          j.position.push_back(0.9);
        },
        "joint state names joint 'joint1' twice"},
       {"a joint the arm does not use named twice",
        [](Joints& j) {
          j.name.push_back("wheel_left");
          j.position.push_back(0.9);
        },
        nullptr},
       {"velocity and effort not read", [](Joints& j) { j.velocity = {kNan}; }, nullptr},
       {"empty", [](Joints& j) { j = Joints(); }, nullptr}},
      [&](const Joints& j) { return intake::CheckJointState(j, arm); });
  // Without a list of used joints every joint counts.
  Joints wheel = base;
  wheel.position[1] = kNan;
  EXPECT_TRUE(intake::CheckJointState(wheel, {}));
}

TEST(TransformCheck, PosesThatAreNoRigidMotionAreRefused) {
  using Tf = geometry_msgs::msg::TransformStamped;
  Tf base;
  base.header.frame_id = "base_link";
  base.child_frame_id = "camera";
  base.transform.translation.x = 0.5;
  base.transform.rotation.w = 1.0;
  ExpectRows<Tf>(
      base,
      {{"as sent", [](Tf&) {}, nullptr},
       {"quaternion of norm 2, normalisable", [](Tf& t) { t.transform.rotation.w = 2.0; }, nullptr},
       {"no frame_id", [](Tf& t) { t.header.frame_id.clear(); }, "transform has no frame_id"},
       {"no child_frame_id", [](Tf& t) { t.child_frame_id.clear(); },
        "transform has no child_frame_id"},
       {"NaN translation", [](Tf& t) { t.transform.translation.y = kNan; },
        "base_link -> camera has translation (0.5, nan, 0)"},
       {"infinite translation", [](Tf& t) { t.transform.translation.z = kInf; }, "has translation"},
       {"zero quaternion", [](Tf& t) { t.transform.rotation.w = 0.0; }, "no rotation"},
       {"quaternion of norm 1e-7", [](Tf& t) { t.transform.rotation.w = 1e-7; }, "no rotation"},
       {"NaN quaternion", [](Tf& t) { t.transform.rotation.x = kNan; }, "no rotation"},
       {"infinite quaternion", [](Tf& t) { t.transform.rotation.z = kInf; }, "no rotation"}},
      [](const Tf& t) { return intake::CheckTransform(t); });
}

}  // namespace pose_checks_test
