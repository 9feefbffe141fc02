#include "segmentation/geometry/local_frame.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
namespace bd = nuvexia::perception::segmentation;
using Eigen::Vector2d;
using Eigen::Vector3d;

TEST(LocalFrame, BuildsAxesFromNormalAndHint) {
  const Eigen::Matrix4d f = bm::BuildLocalFrame({0, 0, 2}, {0, -1, 0}, {1, 2, 3});
  EXPECT_TRUE((f.block<3, 1>(0, 0).isApprox(Vector3d(-1, 0, 0))));
  EXPECT_TRUE((f.block<3, 1>(0, 1).isApprox(Vector3d(0, -1, 0))));
  EXPECT_TRUE((f.block<3, 1>(0, 2).isApprox(Vector3d(0, 0, 1))));
  EXPECT_TRUE((f.block<3, 1>(0, 3).isApprox(Vector3d(1, 2, 3))));
  EXPECT_TRUE(bm::TransformLocalToGlobal(f, Vector2d(0, 0)).isApprox(Vector3d(1, 2, 3)));
  EXPECT_TRUE(bm::TransformLocal2DPointToGlobal3D(Vector2d(0, 0), f).isApprox(Vector3d(1, 2, 3)));

  // A tilted frame: base points of the plane come back to their local 2-D coordinates.
  const Eigen::Matrix4d g =
      bm::BuildLocalFrame(Vector3d(-0.6, 0, 0.8), {0, -1, 0}, {0.5, 0.1, 0.4});
  const std::vector<Vector2d> local = {{0, 0}, {0.1, -0.2}, {-0.3, 0.05}};
  std::vector<Vector3d> base;
  for (const auto& p : local) base.push_back(bm::TransformLocalToGlobal(g, p));
  const auto back = bm::ProjectToLocalXY(base, g);
  for (size_t i = 0; i < local.size(); ++i) EXPECT_LT((back[i] - local[i]).norm(), 1e-9);

  // A hint along the normal leaves zero in-plane axes instead of failing.
  const Eigen::Matrix4d d = bm::BuildLocalFrame({0, 1, 0}, {0, -1, 0}, {0, 0, 0});
  EXPECT_TRUE((d.block<3, 1>(0, 0).isZero()));
}

TEST(LocalFrame, OrientedBoxCornerOrder) {
  const auto box = bm::FitOrientedBoundingBox({{0.2, 0.1}, {-0.2, 0.1}, {0.2, -0.1}, {-0.2, -0.1}});
  ASSERT_EQ(box.corners.size(), 4u);
  EXPECT_TRUE(box.corners[0].isApprox(Vector2d(0.2, 0.1), 1e-6));
  EXPECT_TRUE(box.corners[1].isApprox(Vector2d(0.2, -0.1), 1e-6));
  EXPECT_TRUE(box.corners[2].isApprox(Vector2d(-0.2, 0.1), 1e-6));
  EXPECT_TRUE(box.corners[3].isApprox(Vector2d(-0.2, -0.1), 1e-6));
  EXPECT_TRUE(box.center.isZero(1e-6));
  EXPECT_TRUE(bm::FitOrientedBoundingBox({}).corners.empty());
}

TEST(LocalFrame, GraspPointFromBoxSearchesSideways) {
  // Box 0.4 x 0.2 centred at 0: v = +x, u from corner 0 to 1 = -y, base (-0.2, 0).
  const auto box = bm::FitOrientedBoundingBox({{0.2, 0.1}, {-0.2, 0.1}, {0.2, -0.1}, {-0.2, -0.1}});
  const double step = 0.01;
  const Vector2d p0(-0.1, 0.0);  // offset 0.1 from the far side

  // Supported p0 and p0 + step: the further one wins.
  auto r = bm::FindGraspPointFromOBB({p0 + Vector2d(0.005, 0.0)}, box, 0.1, 0.006, 1, 5, step);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT((*r - (p0 + Vector2d(step, 0))).norm(), 1e-6);
  // Only p0 supported: p0 itself.
  r = bm::FindGraspPointFromOBB({p0 - Vector2d(0.005, 0.0)}, box, 0.1, 0.006, 1, 5, step);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT((*r - p0).norm(), 1e-6);

  // Unsupported p0 with max_steps 1: no sideways search.
  EXPECT_FALSE(bm::FindGraspPointFromOBB({{0.0, 0.5}}, box, 0.1, 0.001, 1, 1, step).has_value());

  // Support only at p0 - 2 step u and p0 - 3 step u (u = -y, so +y side): tries
  // +1, -1, +2, -2 and then steps one further.
  const std::vector<Vector2d> pts = {p0 + Vector2d(0, 2 * step), p0 + Vector2d(0, 3 * step)};
  r = bm::FindGraspPointFromOBB(pts, box, 0.1, 0.001, 1, 3, step);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT((*r - (p0 + Vector2d(0, 3 * step))).norm(), 1e-6);
  EXPECT_FALSE(bm::FindGraspPointFromOBB(pts, box, 0.1, 0.001, 1, 2, step).has_value());

  // A box without its corners gives no point.
  EXPECT_FALSE(
      bm::FindGraspPointFromOBB(pts, bd::OrientedBoundingBox{}, 0.1, 0.01, 1, 3, step).has_value());
}

TEST(LocalFrame, SignedDegreesAgainstTheGivenAxes) {
  const Vector3d up(0, 0, 1), in(-1, 0, 0);
  struct Case {
    Vector3d n;
    double deg;
  };
  for (const Case& c : {Case{{0, 0, 1}, 0.0}, Case{{-1, 0, 0}, 90.0}, Case{{1, 0, 0}, -90.0},
                        Case{{0, 0, 1.0 + 1e-12}, 0.0}, Case{{-0.6, 0, 0.8}, 36.8699}}) {
    EXPECT_NEAR(bm::ComputeSignedDeg(c.n, up, in), c.deg, 1e-4) << c.n.transpose();
  }
}

TEST(LocalFrame, PlyFileLayout) {
  const std::string path = testing::TempDir() + "bowlmask_points.ply";
  bm::SavePointCloudAsPLY(path, {Vector3d(0.5, -1, 1234567)});
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty "
            "float z\n"
            "end_header\n0.5 -1 1.23457e+06\n");
  std::remove(path.c_str());

  // Through the process logger, whose filter hides what a path may hold.
  testing::internal::CaptureStdout();
  bm::SavePointCloudAsPLY("/nonexistent-dir/x.ply", {});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = " [WARN] Cannot open file: /nonexistent-dir/x.ply\n";
  EXPECT_TRUE(out.size() >= line.size() && out.substr(out.size() - line.size()) == line) << out;
}
