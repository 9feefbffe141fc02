// Worked examples of the close-range library's plane, grasp and status
// operations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "flexlid/nearlid.h"
#include "flexlid/nearlid_geometry.h"
#include "log_capture.h"

namespace {

namespace nl = nuvexia::perception::nearlid;
namespace nd = nuvexia::perception::nearlid_data;
using Eigen::Vector2d;
using Eigen::Vector3d;

// n x n grid of side `side` on the plane z = 0.5 turned by tilt_deg about y,
// with Gaussian noise of sigma metres along z.
std::vector<Vector3d> TiltedPatch(int n, double side, double tilt_deg, double sigma) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, sigma);
  const Eigen::Matrix3d r =
      Eigen::AngleAxisd(tilt_deg * M_PI / 180.0, Vector3d::UnitY()).toRotationMatrix();
  std::vector<Vector3d> points;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      points.push_back(
          r * Vector3d(side * i / (n - 1) - side / 2, side * j / (n - 1) - side / 2, noise(rng)) +
          Vector3d(0.3, 0, 0.5));
  return points;
}

TEST(NearlidPlanes, WorkedExamples) {
  // Local frame of a normal (0, 0, 2) with the y hint (0, -1, 0).
  const Eigen::Matrix4d frame = nl::BuildLocalFrame({0, 0, 2}, {0, -1, 0}, {1, 2, 3});
  Eigen::Matrix4d expected;
  expected << -1, 0, 0, 1, 0, -1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1;
  EXPECT_TRUE(frame.isApprox(expected)) << frame;

  // A tilted noisy plane: the fitted normal lies within 1 degree of the truth.
  const Vector3d truth =
      Eigen::AngleAxisd(25 * M_PI / 180.0, Vector3d::UnitY()) * Vector3d::UnitZ();
  const Vector3d n = nl::EstimatePlaneNormalRANSAC(TiltedPatch(40, 0.4, 25, 0.002));
  EXPECT_LT(std::acos(std::min(1.0, std::abs(n.dot(truth)))) * 180 / M_PI, 1.0);
  EXPECT_TRUE(nl::voxelizeAndKeepLargestCluster({}, 0.02, 30).empty());
}

TEST(NearlidPlanes, MajorClassNeedsTenPointsAndOrientsByTheLibraryAxes) {
  nl::Nearlid detector;  // without Init: no merge table
  nd::LabeledPointCloud group;
  group.points = TiltedPatch(40, 0.4, 0, 0.0);
  std::vector<std::vector<nd::LabeledPointCloud>> lists(1, {group});
  EXPECT_TRUE(detector.ProcessPointCloudByMajorClass(lists, {}, {}).empty());

  // Through the shared step with this library's axes, as the member does.
  const auto run = [](const std::vector<Vector3d>& points) {
    nd::LabeledPointCloud g;
    g.points = points;
    return nuvexia::perception::segmentation::ExtractMajorClassPlanes({{g}}, {{0, 0}}, {},
                                                                      nl::kUpAxis, nl::kInAxis);
  };
  // 9 points are too few for a major class; 10 go on to the cleaning step
  // (where so small a patch has no cluster of 30 voxels).
  std::vector<Vector3d> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Vector3d(0.3 + 0.05 * i, 0, 0.5));
  const std::vector<Vector3d> nine(ten.begin(), ten.end() - 1);
  {
    flexlid_test::LogCapture log;
    EXPECT_TRUE(run(nine).empty());
    EXPECT_TRUE(log.Has("[DEBUG]   ⛔ 跳过 major_id 0, 点数不足"));
  }
  {
    flexlid_test::LogCapture log;
    EXPECT_TRUE(run(ten).empty());
    EXPECT_FALSE(log.Has("点数不足"));
    EXPECT_TRUE(log.Has("选中 fine_id = 0, 原始点数 = 10"));
  }

  nl::kUpAxis = Vector3d(0, 0, 1);
  nl::kInAxis = Vector3d(-1, 0, 0);
  const auto flat = run(TiltedPatch(30, 0.3, 0, 0.0));
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_GT(flat[0].normal.z(), 0.99);  // faces the library's up axis
  nl::kUpAxis = Vector3d(0, 0, -1);
  const auto flipped = run(TiltedPatch(30, 0.3, 0, 0.0));
  ASSERT_EQ(flipped.size(), 1u);
  EXPECT_LT(flipped[0].normal.z(), -0.99);
  nl::kUpAxis = Vector3d(0, 0, 1);
}

TEST(NearlidGrasp, FindGraspPointFromOBB) {
  nd::OrientedBoundingBox box;
  box.corners = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct Case {
    const char* what;
    std::vector<Vector2d> points;
    int max_steps;
    std::optional<Vector2d> expected;
  };
  const Case cases[] = {
      {"base supported, refinement fails", {{0.5, 0.8}}, 3, Vector2d(0.5, 0.8)},
      {"refinement supported", {{0.5, 0.8}, {0.5, 0.75}}, 3, Vector2d(0.5, 0.75)},
      {"found sideways", {{0.6, 0.8}}, 3, Vector2d(0.6, 0.8)},
      {"sideways beyond max_steps", {{0.6, 0.8}}, 2, std::nullopt},
      {"no points", {}, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = nl::FindGraspPointFromOBB(c.points, box, 0.2, 0.01, 1, c.max_steps, 0.05);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_TRUE(found->isApprox(*c.expected, 1e-9)) << found->transpose();
    }
  }
}

TEST(NearlidGrasp, TransformedPoseAndMaskEdges) {
  flexlid_test::LogCapture log;
  const auto [point, normal] =
      nl::calculateTransformedPose({1, 0, 0}, {0, 0, 2}, {0, 0, 0}, {0, 0, 1}, 90);
  EXPECT_TRUE(point.isApprox(Vector3d(0, 1, 0), 1e-12)) << point.transpose();
  EXPECT_TRUE(normal.isApprox(Vector3d(0, 0, 1), 1e-12));
  EXPECT_TRUE(log.Has("初始法向量 = [0.0000, 0.0000, 2.0000]"));
  EXPECT_TRUE(log.Has("变换后法向量 = [0.0000, 0.0000, 1.0000]"));

  // Camera at the origin looking along +z; the mask covers columns 300..339.
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  std::map<int, cv::Mat> masks;
  masks[1] = cv::Mat::zeros(480, 640, CV_8UC1);
  masks[1](cv::Rect(300, 0, 40, 480)).setTo(255);
  const Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  const Vector3d t = Vector3d::Zero();
  // From u = 325, steps of 0.01 m at z = 1 are 5 px: the projection leaves the
  // mask at the third step to the right (345), never within 3 steps to the left.
  const Vector3d start(0.01, 0, 1);
  const auto [left, right] =
      nl::MeasureMaskEdgeDistance(start, {0, 0, 1}, {1, 0, 1}, 1, K, q, t, masks, 0.01, 3);
  EXPECT_NEAR(right, 0.02, 1e-12);
  EXPECT_TRUE(std::isnan(left));
  const auto missing =
      nl::MeasureMaskEdgeDistance(start, {0, 0, 1}, {1, 0, 1}, 7, K, q, t, masks, 0.01, 3);
  EXPECT_EQ(missing, std::make_pair(0.0, 0.0));  // no mask for the label
  const auto none =
      nl::MeasureMaskEdgeDistance(start, {0, 0, 1}, {1, 0, 1}, 1, K, q, t, masks, 0.01, 0);
  EXPECT_TRUE(std::isnan(none.first) && std::isnan(none.second));
}

nd::ToiletPoseResult Part(int class_id, double angle, uint64_t points) {
  nd::ToiletPoseResult r;
  r.class_id = class_id;
  r.angle = angle;
  r.num_points = points;
  return r;
}

TEST(NearlidStatus, RulesTable) {
  struct Case {
    nd::ToiletPoseResult lid, seat;
    double lid_out, seat_out;
  };
  const Case cases[] = {
      {Part(0, 30, 19999), Part(1, 361, 0), 361, 361},
      {Part(0, 30, 20000), Part(1, 361, 0), 30, 0},
      {Part(0, 95, 50000), Part(1, 361, 0), 95, 0},
      {Part(0, 361, 0), Part(1, 40, 30000), 90, 40},
      {Part(0, 20, 90000), Part(1, 40, 30000), 20, 361},
      {Part(0, 20, 50000), Part(1, 40, 30000), 361, 40},
      {Part(0, 85, 90000), Part(1, 88, 90000), 85, 88},
      {Part(0, 60, 90000), Part(1, 40, 90000), 60, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lid.angle << " / " << c.seat.angle);
    auto result = std::make_shared<nd::NearlidStatusResultData>();
    result->lid = c.lid;
    result->seat = c.seat;
    result->lid.aux_source = "kept";
    result->seat.front_end_point = Vector3d(1, 2, 3);
    nl::modify_toilet_status(result);
    EXPECT_EQ(result->lid.angle, c.lid_out);
    EXPECT_EQ(result->seat.angle, c.seat_out);
    EXPECT_EQ(result->lid.aux_source, "kept");  // extension fields pass through
    EXPECT_EQ(result->seat.front_end_point, Vector3d(1, 2, 3));
  }
  flexlid_test::LogCapture log;
  nd::ToiletPoseResult seat_as_created = Part(0, 30, 19999);  // class_id still 0
  EXPECT_TRUE(nl::check_num_points(seat_as_created, 20000));
  EXPECT_TRUE(log.Has("  马桶盖 点云数量过少 num_point=19999 < threshold=20000 -> 设置角度为361"));
  std::shared_ptr<nd::NearlidStatusResultData> none;
  EXPECT_THROW(nl::modify_toilet_status(none), std::invalid_argument);
}

}  // namespace
