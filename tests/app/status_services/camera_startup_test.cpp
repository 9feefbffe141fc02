// The camera record a detector configuration carries.
#include <gtest/gtest.h>

#include "status_image_wait.h"

namespace {

TEST(ConvertFromRosCameraInfo, IntrinsicsRowByRowAndNothingElse) {
  sensor_msgs::msg::CameraInfo info;
  info.width = 1280;
  info.height = 720;
  info.k = {900, 0, 640, 0, 910, 360, 0, 0, 1};
  info.d = {0.1, 0.2, 0, 0, 0};
  const auto camera = nuvexia::perception::ConvertFromRosCameraInfo(info);
  EXPECT_EQ(camera.width, 1280);
  EXPECT_EQ(camera.height, 720);
  Eigen::Matrix3d K;
  K << 900, 0, 640, 0, 910, 360, 0, 0, 1;
  EXPECT_EQ(camera.K, K);
  EXPECT_EQ(camera.base_to_camera, Eigen::Matrix4d::Identity());
  EXPECT_EQ(camera.reserved, 0);
}

}  // namespace
