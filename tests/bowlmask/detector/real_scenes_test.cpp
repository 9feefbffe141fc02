// The detector on scenes as a robot sees them: low and high views, masks a
// few pixels off, noisy depth with holes and out-of-range readings, and an
// arm base turned against the map in which the compartment was recorded.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "segmentation/geometry/plausibility.h"
#include "road_fixture.h"

namespace road_test {
namespace seg = nuvexia::perception::segmentation;

namespace {

const Vector3d kBaseInMap(3.0, -2.0, 0.0);

enum class View { kHigh, kLow };

fixture_scene::Camera CameraFor(View view) {
  return view == View::kHigh ? FrontCamera() : LowCamera();
}

// What a part's answer must be: the measured angle within 2 degrees of the
// true one, or the value the plausibility rules put in its place.
struct Expect {
  double angle;
  bool measured;     // false: angle is the rules' exact value
  double status_of;  // the true angle whose status the part reports
};
Expect Measured(double deg) { return {deg, true, deg}; }
Expect Replaced(double deg, double true_deg) { return {deg, false, true_deg}; }

struct Row {
  const char* what;
  View view;
  double lid_deg;
  double seat_deg;
  int dilate_px;
  cv::Point shift;
  fixture_scene::DepthFaults depth;
  double yaw_deg;
  Expect lid;
  Expect seat;
};

const fixture_scene::DepthFaults kClean{};
const fixture_scene::DepthFaults kNoisy{3.0, 0.05, 0.0, 11};
const fixture_scene::DepthFaults kFar{0.0, 0.0, 0.001, 12};

// The status codes an angle within 2 degrees of true_deg may give: both
// neighbours when a status bound lies that close.
std::set<int> StatusesNear(double true_deg) {
  namespace bm = nuvexia::perception::bowlmask;
  return {seg::ComputeDegreeStatus(true_deg - 2.0), seg::ComputeDegreeStatus(true_deg),
          seg::ComputeDegreeStatus(true_deg + 2.0)};
}

void CheckPart(const char* name, const bd::ToiletPoseResult& part, const Expect& expect) {
  SCOPED_TRACE(name);
  if (expect.measured) {
    EXPECT_NEAR(part.angle, expect.angle, 2.0);
  } else {
    EXPECT_EQ(part.angle, expect.angle);
  }
  EXPECT_TRUE(StatusesNear(expect.status_of).count(part.status)) << "status " << part.status;
}

class RealScenes : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.detector().Init(rig_.config())); }

  // Renders the row's scene with its faults and detects with a reference
  // record in the map frame beside the base-frame one.
  std::shared_ptr<bd::ToiletStatusResultData> Run(const Row& row) {
    const auto scene = fixture_scene::StandardToilet(row.lid_deg, row.seat_deg);
    const auto camera = CameraFor(row.view);
    fixture_scene::Rendering r = fixture_scene::Render(scene, camera);
    r.masks = fixture_scene::MisfitMasks(r.masks, row.dilate_px, row.shift);
    r.depth = fixture_scene::WithDepthFaults(r.depth, row.depth);
    const bd::ToiletInfo base_info = ReferenceInfo(scene, Vector3d::Zero());
    const bd::ToiletInfo map_info = InMapFrame(base_info, row.yaw_deg, kBaseInMap);
    auto result = std::make_shared<bd::ToiletStatusResultData>();
    EXPECT_TRUE(rig_.DetectRendered(r, camera, map_info, base_info, "check_all", result));
    return result;
  }

  template <size_t N>
  void CheckRows(const Row (&rows)[N]) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const auto result = Run(row);
      CheckPart("lid", result->lid, row.lid);
      CheckPart("seat", result->seat, row.seat);
    }
  }

  Rig rig_{7111, kPostProcess};
};

// Scenes seen from the usual height: every angle, mask and depth fault.
TEST_F(RealScenes, HighViewTable) {
  const View kH = View::kHigh;
  // clang-format off
  const Row rows[] = {
    // what                              view  lid  seat dil shift    depth  yaw  lid             seat
    {"high, lid 10, seat hidden",          kH,  10,   0, 0, {0, 0},   kClean,  0, Measured(10),  Measured(0)},
    // Seen almost edge-on from above: too few points, and the seen seat makes the lid open.
    {"high, lid 45 edge-on",               kH,  45,   0, 3, {0, 0},   kClean,  0, Replaced(90, 45), Measured(0)},
    {"high, lid 60 edge-on, noisy",        kH,  60,   0, 0, {0, 0},   kNoisy,  0, Replaced(90, 60), Measured(0)},
    {"high, lid 75, dilated 6",            kH,  75,   0, 6, {0, 0},   kClean,  0, Measured(75),  Measured(0)},
    {"high, lid 85, shifted",              kH,  85,   0, 0, {4, -3},  kClean,  0, Measured(85),  Measured(0)},
    {"high, lid 100, far readings",        kH, 100,   0, 3, {0, 0},   kFar,    0, Measured(100), Measured(0)},
    {"high, lid 85, seat 80",              kH,  85,  80, 3, {0, 0},   kClean,  0, Measured(85),  Measured(80)},
    {"high, lid 100, seat 80, noisy",      kH, 100,  80, 6, {0, 0},   kNoisy,  0, Measured(100), Measured(80)},
    {"high, lid 85, base turned 180",      kH,  85,   0, 3, {-3, 2},  kClean, 180, Measured(85), Measured(0)},
  };
  // clang-format on
  CheckRows(rows);
}

// Scenes seen from a low arm: the floor behind the toilet runs out to a grazing distance.
TEST_F(RealScenes, LowViewTable) {
  const View kL = View::kLow;
  // clang-format off
  const Row rows[] = {
    // what                              view  lid  seat dil shift    depth  yaw  lid             seat
    {"low, lid 10",                        kL,  10,   0, 0, {0, 0},   kClean,  0, Measured(10),  Measured(0)},
    {"low, lid 45, dilated 3",             kL,  45,   0, 3, {0, 0},   kClean,  0, Measured(45),  Measured(0)},
    {"low, lid 60, dilated 6",             kL,  60,   0, 6, {0, 0},   kClean,  0, Measured(60),  Measured(0)},
    {"low, lid 75, shifted",               kL,  75,   0, 0, {-4, 3},  kClean,  0, Measured(75),  Measured(0)},
    {"low, lid 85, noisy",                 kL,  85,   0, 3, {0, 0},   kNoisy,  0, Measured(85),  Measured(0)},
    {"low, lid 85, far readings",          kL,  85,   0, 3, {0, 0},   kFar,    0, Measured(85),  Measured(0)},
    {"low, lid 100, dilated 6",            kL, 100,   0, 6, {0, 0},   kClean,  0, Measured(100), Measured(0)},
    {"low, lid 85, seat 80",               kL,  85,  80, 6, {0, 0},   kClean,  0, Measured(85),  Measured(80)},
    // The raised seat hides most of the lid behind it.
    {"low, lid 100 behind seat 80",        kL, 100,  80, 0, {0, 0},   kClean,  0, Replaced(90, 100), Measured(80)},
    {"low, lid 60, base turned 35",        kL,  60,   0, 3, {0, 0},   kClean, 35, Measured(60),  Measured(0)},
    {"low, lid 75, base turned 180, noisy", kL, 75,   0, 3, {0, 0},   kNoisy, 180, Measured(75), Measured(0)},
    {"low, lid 100, base turned 35, far",  kL, 100,   0, 0, {0, 0},   kFar,   35, Measured(100), Measured(0)},
  };
  // clang-format on
  CheckRows(rows);
}

// Masks a few pixels too wide put a thin band of the distant floor beside an
// upright lid; it spreads over more voxels than the dense lid but must not
// become the lid's plane.
TEST_F(RealScenes, FloorBesideALowViewedLidIsNotTheLid) {
  for (double lid_deg : {65.0, 90.0}) {
    SCOPED_TRACE(lid_deg);
    const Row row{"", View::kLow, lid_deg, 0, 3, {0, 0}, kClean, 0, {}, {}};
    const auto result = Run(row);
    EXPECT_NEAR(result->lid.angle, lid_deg, 2.0);
    EXPECT_GT(result->lid.num_points, 50000u);
  }
}

// The angles come out the same however the base stands in the map.
TEST_F(RealScenes, BaseTurnedAgainstTheMapKeepsTheAngles) {
  for (double lid_deg : {37.0, 60.0, 85.0}) {
    const Row aligned{"", View::kLow, lid_deg, 0, 0, {0, 0}, kClean, 0, {}, {}};
    const auto a = Run(aligned);
    EXPECT_NEAR(a->lid.angle, lid_deg, 2.0);
    for (double yaw : {35.0, 180.0}) {
      SCOPED_TRACE("lid " + std::to_string(lid_deg) + ", base turned " + std::to_string(yaw));
      Row turned = aligned;
      turned.yaw_deg = yaw;
      const auto b = Run(turned);
      EXPECT_NEAR(b->lid.angle, a->lid.angle, 1e-9);
      EXPECT_EQ(b->lid.status, a->lid.status);
      EXPECT_NEAR(b->seat.angle, a->seat.angle, 1e-9);
    }
  }
}

// Out-of-range readings scattered over the image leave the planes as they are.
TEST_F(RealScenes, OutOfRangeReadingsLeaveThePlanes) {
  Row clean{"", View::kLow, 75, 0, 3, {0, 0}, kClean, 0, {}, {}};
  Row far = clean;
  far.depth = kFar;
  const auto a = Run(clean);
  const auto b = Run(far);
  EXPECT_NEAR(b->lid.angle, a->lid.angle, 0.2);
  EXPECT_NEAR(b->seat.angle, a->seat.angle, 0.2);
  // Only the 0.1 % of pixels that lost their reading are missing.
  EXPECT_NEAR(static_cast<double>(b->lid.num_points), static_cast<double>(a->lid.num_points),
              0.003 * static_cast<double>(a->lid.num_points));
}

}  // namespace
}  // namespace road_test
