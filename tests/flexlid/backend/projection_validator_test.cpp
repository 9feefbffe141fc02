#include "flexlid/reference_point_projection_validator.h"

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"

namespace nl = nuvexia::perception::nearlid;

namespace {

Eigen::Matrix3d Intrinsics(double fx, double fy, double cx = 320, double cy = 240) {
  Eigen::Matrix3d K;
  K << fx, 0, cx, 0, fy, cy, 0, 0, 1;
  return K;
}

// 640x480 mask, 255 at row 240 column 370 only.
cv::Mat SpotMask() {
  cv::Mat mask(480, 640, CV_8UC1, cv::Scalar(0));
  mask.at<unsigned char>(240, 370) = 255;
  return mask;
}

}  // namespace

TEST(ProjectionValidator, WorkedExamples) {
  struct Case {
    const char* name;
    Eigen::Vector3d point;
    cv::Mat mask;
    Eigen::Matrix3d K;
    Eigen::Quaterniond q;
    bool success, in_bounds, in_mask;
    std::string message;
    Eigen::Vector3d camera_point;
    Eigen::Vector2d pixel;
  };
  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond about_z(0, 0, 0, 1);  // w, x, y, z: 180 degrees about z
  const Eigen::Vector3d zero3 = Eigen::Vector3d::Zero();
  const Eigen::Vector2d zero2 = Eigen::Vector2d::Zero();
  const Case cases[] = {
      {"on the part",
       {0.1, 0, 1},
       SpotMask(),
       Intrinsics(500, 500),
       identity,
       true,
       true,
       true,
       "",
       {0.1, 0, 1},
       {370, 240}},
      {"behind the camera",
       {0.1, 0, -1},
       SpotMask(),
       Intrinsics(500, 500),
       identity,
       false,
       false,
       false,
       "点在相机后方 (Z <= 0)",
       {0.1, 0, -1},
       zero2},
      {"zero pixel inside the image",
       {0.1, 0.002, 1},
       SpotMask(),
       Intrinsics(500, 500),
       identity,
       false,
       true,
       false,
       "",
       {0.1, 0.002, 1},
       {370, 241}},
      // u = 639.5 rounds to 640: outside a 640-column mask.
      {"half a pixel past the edge",
       {0.5, 0, 1},
       SpotMask(),
       Intrinsics(500, 500, 389.5),
       identity,
       false,
       false,
       false,
       "投影超出图像边界",
       {0.5, 0, 1},
       {639.5, 240}},
      // u = -0.4 rounds to 0: inside.
      {"just inside the left edge",
       {-0.6408, 0, 1},
       SpotMask(),
       Intrinsics(500, 500),
       identity,
       false,
       true,
       false,
       "",
       {-0.6408, 0, 1},
       {-0.4, 240}},
      {"turned half about z",
       {0.2, 0.1, 1},
       SpotMask(),
       Intrinsics(500, 500),
       about_z,
       false,
       true,
       false,
       "",
       {-0.2, -0.1, 1},
       {220, 190}},
      {"empty mask",
       {0.1, 0, 1},
       cv::Mat(),
       Intrinsics(500, 500),
       identity,
       false,
       false,
       false,
       "分割mask为空",
       zero3,
       zero2},
      {"three-channel mask",
       {0.1, 0, 1},
       cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(255)),
       Intrinsics(500, 500),
       identity,
       false,
       false,
       false,
       "分割mask格式不是CV_8U",
       zero3,
       zero2},
      {"16-bit mask",
       {0.1, 0, 1},
       cv::Mat(480, 640, CV_16UC1, cv::Scalar(255)),
       Intrinsics(500, 500),
       identity,
       false,
       false,
       false,
       "分割mask格式不是CV_8U",
       zero3,
       zero2},
      {"zero focal length",
       {0.1, 0, 1},
       SpotMask(),
       Intrinsics(0, 500),
       identity,
       false,
       false,
       false,
       "相机内参无效",
       zero3,
       zero2},
      {"negative fy",
       {0.1, 0, 1},
       SpotMask(),
       Intrinsics(500, -1),
       identity,
       false,
       false,
       false,
       "相机内参无效",
       zero3,
       zero2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = nl::validate_and_project(c.point, c.mask, c.K, c.q, Eigen::Vector3d::Zero());
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.in_bounds, c.in_bounds);
    EXPECT_EQ(r.in_mask, c.in_mask);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.camera_point.isApprox(c.camera_point, 1e-12) ||
                (c.camera_point.isZero() && r.camera_point.isZero()))
        << r.camera_point.transpose();
    EXPECT_NEAR(r.pixel.x(), c.pixel.x(), 1e-9);
    EXPECT_NEAR(r.pixel.y(), c.pixel.y(), 1e-9);
  }
}

TEST(ProjectionValidator, TranslationMovesTheCamera) {
  // Camera 1 m behind the point along x, looking along x after a turn about y.
  const Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()));
  const Eigen::Vector3d t(-1, 0, 0);
  const auto r = nl::validate_and_project({0, 0, 0}, SpotMask(), Intrinsics(500, 500), q, t);
  EXPECT_TRUE(r.camera_point.isApprox(Eigen::Vector3d(0, 0, 1), 1e-12))
      << r.camera_point.transpose();
  EXPECT_NEAR(r.pixel.x(), 320, 1e-9);
  EXPECT_TRUE(r.in_bounds);
}

TEST(ProjectionValidator, LogLinesNameTheCase) {
  flexlid_test::LogCapture log;
  nl::validate_and_project({0.1, 0, 1}, SpotMask(), Intrinsics(0, 7),
                           Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  EXPECT_TRUE(log.Has("[WARN] 相机焦距无效: fx=0, fy=7"));
  EXPECT_TRUE(log.Has("[WARN] 参考点验证失败: 相机内参无效"));
  EXPECT_FALSE(log.Has("坐标变换"));  // no projection attempted

  nl::validate_and_project({0.5, 0, 1}, SpotMask(), Intrinsics(500, 500, 389.5),
                           Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  EXPECT_TRUE(log.Has("[DEBUG] 投影超出边界: pixel=[640, 240], bounds=[0-639, 0-479]"));
  EXPECT_FALSE(log.Has("参考点验证失败: 投影超出图像边界"));

  nl::validate_and_project({0.1, 0, 1}, SpotMask(), Intrinsics(500, 500),
                           Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  EXPECT_TRUE(log.Has("[INFO] 参考点投影验证: pixel=[370, 240], 在分割内=YES"));
}

TEST(ProjectionValidator, FarProjectionsStayOutside) {
  // A point almost in the camera plane projects millions of pixels away.
  const auto r = nl::validate_and_project({1, 1, 1e-12}, SpotMask(), Intrinsics(500, 500),
                                          Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  EXPECT_FALSE(r.in_bounds);
  EXPECT_EQ(r.message, "投影超出图像边界");
}

TEST(ProjectionValidator, OpenCvIntrinsicsAgree) {
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  EXPECT_FALSE(nl::validate_camera_info(cv::Matx33d(0, 0, 320, 0, 500, 240, 0, 0, 1)));
  const auto r = nl::validate_and_project({0.1, 0, 1}, SpotMask(), K,
                                          Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  EXPECT_TRUE(r.success);
}
