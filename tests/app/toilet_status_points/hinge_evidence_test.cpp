// The resting angle of a hinged part from points described about its hinge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "toilet_status_points/hinge_evidence.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/view_shift.h"

namespace hinge_evidence_test {
namespace {

namespace tsp = nuvexia::perception::toilet_status_points;

constexpr double kDeg = nuvexia::perception::toilet_status_points::DegToRad(1.0f);

// Points of a flat surface through the hinge at `angle_deg`, shifted `offset_m`
// along its normal (positive: towards larger angles), with normal noise.
void AddSurface(std::vector<tsp::HingePoint>& out, double angle_deg, double offset_m,
                double noise_m, int count, uint32_t seed, double r0 = 0.12, double r1 = 0.45) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noise_m > 0.0 ? noise_m : 1e-12);
  for (int i = 0; i < count; ++i) {
    tsp::HingePoint p;
    p.radius_m = static_cast<float>(r0 + (r1 - r0) * (i + 0.5) / count);
    const double d = offset_m + (noise_m > 0.0 ? noise(rng) : 0.0);
    p.angle_deg = static_cast<float>(angle_deg + std::asin(d / p.radius_m) / kDeg);
    out.push_back(p);
  }
}

tsp::HingeEvidenceParams Params() {
  tsp::HingeEvidenceParams p;
  p.min_angle_deg = 0.0f;
  p.max_angle_deg = 110.0f;
  p.lidar_angle_deg = 38.0f;  // in front of and above the part, as mounted on the robot
  return p;
}

TEST(HingeEvidence, ReadsTheRestingAngleAndRefusesWhatIsNotThePart) {
  struct Case {
    const char* what;
    std::vector<tsp::HingePoint> points;
    bool found;
    float angle;
    std::vector<tsp::HingePoint> foreign;  // left by the static-scene removal
  };
  std::vector<Case> cases;
  {
    Case c{"closed, with range noise", {}, true, 0.0f, {}};
    AddSurface(c.points, 0.0, 0.0, 0.01, 300, 1);
    cases.push_back(c);
  }
  {
    Case c{"just above the closed template", {}, true, 5.0f, {}};
    AddSurface(c.points, 5.0, 0.0, 0.005, 300, 2);
    cases.push_back(c);
  }
  {
    // The seat 2 cm under where the closed lid would be, the lid itself up.
    Case c{"a surface under the closed pose does not close it", {}, true, 110.0f, {}};
    AddSurface(c.points, 0.0, -0.02, 0.008, 300, 3);
    AddSurface(c.points, 110.0, 0.0, 0.008, 300, 4);
    cases.push_back(c);
  }
  {
    Case c{"nothing but a surface under the closed pose", {}, false, 0.0f, {}};
    AddSurface(c.points, 0.0, -0.02, 0.008, 300, 5);
    cases.push_back(c);
  }
  {
    // A seat down and the lid standing where the raised seat would be.
    Case c{"the flat side first", {}, true, 0.0f, {}};
    AddSurface(c.points, 0.0, 0.0, 0.005, 200, 6);
    AddSurface(c.points, 110.0, 0.0, 0.005, 400, 7);
    cases.push_back(c);
  }
  {
    // Something foreign to the static scene stands in the sweep, too thin to
    // make a surface; something else stands at the upright pose.
    Case c{"foreign points left unexplained", {}, false, 0.0f, {}};
    AddSurface(c.points, 110.0, 0.0, 0.005, 300, 8);
    for (int i = 0; i < 20; ++i) AddSurface(c.foreign, 40.0 + 2.0 * i, 0.0, 0.0, 1, 9);
    cases.push_back(c);
  }
  {
    Case c{"a few foreign points are noise", {}, true, 110.0f, {}};
    AddSurface(c.points, 110.0, 0.0, 0.005, 300, 10);
    for (int i = 0; i < 5; ++i) AddSurface(c.foreign, 40.0 + 8.0 * i, 0.0, 0.0, 1, 11);
    cases.push_back(c);
  }
  {
    Case c{"too few points", {}, false, 0.0f, {}};
    AddSurface(c.points, 0.0, 0.0, 0.0, 9, 12);
    cases.push_back(c);
  }
  {
    // Close to the axis every candidate passes near every point.
    Case c{"points near the axis say nothing", {}, false, 0.0f, {}};
    AddSurface(c.points, 30.0, 0.0, 0.0, 300, 13, 0.0, 0.09);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tsp::HingeEvidence e = tsp::FindHingeEvidence(c.points, c.foreign, Params());
    EXPECT_EQ(e.found, c.found) << e.angle_deg;
    if (c.found && e.found) {
      EXPECT_NEAR(e.angle_deg, c.angle, 0.5f);
    }
  }
}

// Points behind the candidate surface count against it only where the
// lidar's ray to them passes through the part (not past its edges).
TEST(HingeEvidence, OnlyPointsSeenThroughThePartCountAgainstIt) {
  std::vector<tsp::HingePoint> points;
  AddSurface(points, 0.0, 0.0, 0.003, 200, 21);
  AddSurface(points, 0.0, -0.035, 0.003, 120, 22);  // 3.5 cm behind
  tsp::HingeEvidenceParams p = Params();
  EXPECT_FALSE(tsp::FindHingeEvidence(points, {}, p).found);
  p.seen_through = [](std::size_t, float) { return false; };
  const tsp::HingeEvidence past_edges = tsp::FindHingeEvidence(points, {}, p);
  ASSERT_TRUE(past_edges.found);
  EXPECT_NEAR(past_edges.angle_deg, 0.0f, 0.5f);
  EXPECT_EQ(past_edges.behind_share, 0.0f);
}

// Points of a surface at `angle_deg`, `offset_m` off it, with normal noise,
// and the other part's surface standing `other_m` off the same surface
// (negative: behind it, away from larger angles).
void AddBesideOther(std::vector<tsp::HingePoint>& out, double angle_deg, double offset_m,
                    double other_m, double noise_m, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noise_m);
  for (int i = 0; i < count; ++i) {
    const double d = offset_m + noise(rng);
    tsp::HingePoint p;
    p.radius_m = static_cast<float>(0.12 + 0.33 * (i + 0.5) / count);
    p.angle_deg = static_cast<float>(angle_deg + std::asin(d / p.radius_m) / kDeg);
    p.other_m = static_cast<float>(std::abs(d - other_m));
    out.push_back(p);
  }
}

// The other part where it stands (a raised lid 7 mm behind where the raised
// seat would be, or a lowered seat under the closed lid) explains its own
// points better than the part could: noise splits them between the two
// surfaces, the count shows which one they lie on.
TEST(HingeEvidence, TheOtherPartsSurfaceIsNotThePart) {
  constexpr double kBehind = -0.007;
  struct Case {
    const char* what;
    std::vector<tsp::HingePoint> points;
    bool found;
    float angle;
  };
  std::vector<Case> cases;
  {
    Case c{"the raised lid alone", {}, false, 0.0f};
    AddBesideOther(c.points, 110.0, kBehind, kBehind, 0.005, 300, 41);
    cases.push_back(c);
  }
  {
    Case c{"the raised seat in front of it", {}, true, 110.0f};
    AddBesideOther(c.points, 110.0, 0.0, kBehind, 0.005, 300, 42);
    cases.push_back(c);
  }
  {
    Case c{"the raised lid alone, 15 mm noise", {}, false, 0.0f};
    AddBesideOther(c.points, 110.0, kBehind, kBehind, 0.015, 300, 43);
    cases.push_back(c);
  }
  {
    // The seat down and the lid raised: the seat reads, the lid is not a run.
    Case c{"the seat down under the raised lid", {}, true, 0.0f};
    AddSurface(c.points, 0.0, 0.0, 0.005, 200, 44);
    AddBesideOther(c.points, 110.0, kBehind, kBehind, 0.005, 300, 45);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tsp::HingeEvidence e = tsp::FindHingeEvidence(c.points, {}, Params());
    EXPECT_EQ(e.found, c.found) << e.angle_deg;
    if (c.found && e.found) {
      EXPECT_NEAR(e.angle_deg, c.angle, 0.5f);
    }
  }

  // A fitted plane's surface is judged by the same count.
  std::vector<tsp::HingePoint> lid;
  AddBesideOther(lid, 104.0, kBehind, kBehind, 0.005, 300, 46);
  const tsp::SurfaceClaim on_lid = tsp::ClaimAt(lid, Params(), 104.0f);
  EXPECT_GT(on_lid.other, on_lid.part);
  EXPECT_TRUE(tsp::OtherPartExplains(on_lid));
  std::vector<tsp::HingePoint> seat;
  AddSurface(seat, 40.0, 0.0, 0.005, 200, 47);  // far from the other part
  const tsp::SurfaceClaim on_seat = tsp::ClaimAt(seat, Params(), 40.0f);
  EXPECT_EQ(on_seat.other, 0);
  EXPECT_FALSE(tsp::OtherPartExplains(on_seat));
}

// The split must beat chance: two standard deviations of a fair split.
TEST(HingeEvidence, OnlyAClearMajorityMakesTheSurfaceThePartsOwn) {
  struct Case {
    int part, other;
    bool explains;
    bool explains_better;  // the other part's points outnumber the part's beyond chance
  };
  const Case cases[] = {
      {10, 0, false, false},                          // nothing of the other part there
      {0, 0, false, false},   {60, 40, true, false},  // 20 < 2 x 10
      {80, 20, false, false},                         // 60 > 2 x 10
      {5, 5, true, false},    {3, 1, true, false},    // 2 < 2 x 2
      {40, 60, true, false},                          // even within chance: stands together
      {20, 80, true, true},                           // the other part alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tsp::OtherPartExplains({c.part, c.other}), c.explains) << c.part << "/" << c.other;
    EXPECT_EQ(tsp::OtherPartExplainsBetter({c.part, c.other}), c.explains_better)
        << c.part << "/" << c.other;
  }
}

// The other part's search starts from its far end; a candidate the other
// part explains is answered as shared only where the parts stand together,
// and only when no candidate is the part's; a refused shape is no
// candidate.
TEST(HingeEvidence, SearchOrderSharedSurfacesAndRefusedShapes) {
  constexpr double kBehind = -0.007;
  std::vector<tsp::HingePoint> two;  // a seat down and a lid standing at 80
  AddSurface(two, 0.0, 0.0, 0.005, 200, 51);
  AddSurface(two, 80.0, 0.0, 0.005, 300, 52);
  std::vector<tsp::HingePoint> lid_alone;
  AddBesideOther(lid_alone, 110.0, kBehind, kBehind, 0.005, 300, 53);
  std::vector<tsp::HingePoint> seat_and_lid = lid_alone;
  AddSurface(seat_and_lid, 0.0, 0.0, 0.005, 200, 54);
  const auto together = [](float) { return true; };
  const auto apart = [](float) { return false; };
  struct Case {
    const char* what;
    const std::vector<tsp::HingePoint>* points;
    bool from_top;
    std::function<bool(float)> stands_together;
    std::function<bool(float)> accept;
    bool found;
    bool shared;
    float angle;
  };
  const Case cases[] = {
      {"from the bottom", &two, false, nullptr, nullptr, true, false, 0.0f},
      {"from the top", &two, true, nullptr, nullptr, true, false, 80.0f},
      {"a refused shape is passed over", &two, false, nullptr, [](float a) { return a > 50.0f; },
       true, false, 80.0f},
      {"the other part's surface, the parts apart", &lid_alone, false, apart, nullptr, false, false,
       0.0f},
      // Where the other part's points lie: 7 mm behind the part's surface
      // at 110, 1.4 degrees less at their middle radius.
      {"the other part's surface, the parts together", &lid_alone, false, together, nullptr, false,
       true, 108.6f},
      {"the part's own candidate before a shared one", &seat_and_lid, false, together, nullptr,
       true, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tsp::HingeEvidenceParams p = Params();
    p.from_top = c.from_top;
    p.stands_together = c.stands_together;
    p.accept = c.accept;
    const tsp::HingeEvidence e = tsp::FindHingeEvidence(*c.points, {}, p);
    EXPECT_EQ(e.found, c.found) << e.angle_deg;
    EXPECT_EQ(e.shared, c.shared) << e.angle_deg;
    if (c.found || c.shared) {
      EXPECT_NEAR(e.angle_deg, c.angle, 0.5f);
    }
  }
}

TEST(HingeEvidence, NoCandidatesWithoutARange) {
  std::vector<tsp::HingePoint> points;
  AddSurface(points, 0.0, 0.0, 0.0, 100, 31);
  tsp::HingeEvidenceParams p = Params();
  p.step_deg = 0.0f;
  EXPECT_FALSE(tsp::FindHingeEvidence(points, {}, p).found);
  p = Params();
  p.max_angle_deg = -5.0f;
  EXPECT_FALSE(tsp::FindHingeEvidence(points, {}, p).found);
}

// A surface against an earlier view of the same places: it stands out only
// in front of that view (towards the lidar) beyond its own measured
// scatter, and only in places both views saw.
TEST(ViewShift, StandsOutInFrontOfTheEarlierViewBeyondItsOwnScatter) {
  constexpr double kAt = 100.0;  // the surface's angle; the lidar at 38 degrees sees its
                                 // front towards smaller angles
  struct Case {
    const char* what;
    std::vector<tsp::HingePoint> before;
    std::vector<tsp::HingePoint> now;
    bool stands_out;
    bool paired;
    int scans = 10;  // that `before` holds
    // Paired by place, no shift comes from where the views differ in what
    // they saw; unchecked when infinite.
    float max_shift_m = std::numeric_limits<float>::infinity();
  };
  std::vector<Case> cases;
  {
    Case c{"the same surface again, 5 mm noise", {}, {}, false, true};
    for (uint32_t step = 0; step < 10; ++step) AddSurface(c.before, kAt, 0.0, 0.005, 300, step);
    AddSurface(c.now, kAt, 0.0, 0.005, 300, 100);
    cases.push_back(c);
  }
  {
    Case c{"3 mm in front, 5 mm noise", {}, {}, true, true};
    for (uint32_t step = 0; step < 10; ++step) AddSurface(c.before, kAt, 0.0, 0.005, 300, step);
    AddSurface(c.now, kAt, -0.003, 0.005, 300, 101);
    cases.push_back(c);
  }
  {
    Case c{"3 mm in front, 35 mm noise, a coarse fan", {}, {}, false, true};
    for (uint32_t step = 0; step < 10; ++step) AddSurface(c.before, kAt, 0.0, 0.035, 60, step);
    AddSurface(c.now, kAt, -0.003, 0.035, 60, 102);
    cases.push_back(c);
  }
  {
    Case c{"3 mm behind, 5 mm noise", {}, {}, false, true};
    for (uint32_t step = 0; step < 10; ++step) AddSurface(c.before, kAt, 0.0, 0.005, 300, step);
    AddSurface(c.now, kAt, 0.003, 0.005, 300, 103);
    cases.push_back(c);
  }
  {
    // Seen before near the hinge 4 mm in front of the far part, now only
    // the far part: unpaired, the means would differ.
    Case c{"now only some of the places, a stepped surface", {}, {}, false, true};
    for (uint32_t step = 0; step < 10; ++step) {
      AddSurface(c.before, kAt, -0.004, 0.002, 300, step, 0.12, 0.25);
      AddSurface(c.before, kAt, 0.0, 0.002, 300, 50 + step, 0.25, 0.45);
    }
    AddSurface(c.now, kAt, 0.0, 0.002, 300, 7, 0.25, 0.45);
    c.max_shift_m = 0.001f;  // unpaired, the means lie 2 mm apart
    cases.push_back(c);
  }
  {
    Case c{"places the earlier view never saw", {}, {}, false, false, 1};
    AddSurface(c.before, kAt, 0.0, 0.005, 300, 1, 0.12, 0.20);
    AddSurface(c.now, kAt, -0.02, 0.005, 300, 105, 0.30, 0.45);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tsp::ViewShift s = tsp::ShiftFromView(c.now, c.before, c.scans, static_cast<float>(kAt),
                                                Params().lidar_angle_deg, 0.05f, 0.05f);
    EXPECT_EQ(tsp::StandsOutFromView(s, 10), c.stands_out) << s.shift_m << " " << s.deviation_m;
    EXPECT_EQ(std::isfinite(s.shift_m), c.paired);
    if (c.paired) {
      EXPECT_LT(std::abs(s.shift_m), c.max_shift_m);
    }
  }
}

// Off the earlier view to either side beyond the measured scatter: the part
// gone from where it lay leaves what lay behind it.
TEST(ViewShift, MovedFromTheEarlierViewToEitherSide) {
  std::vector<tsp::HingePoint> before;
  for (uint32_t step = 0; step < 10; ++step) AddSurface(before, 0.0, 0.0, 0.005, 300, step);
  for (const double offset : {-0.015, 0.015, 0.0}) {
    SCOPED_TRACE(offset);
    std::vector<tsp::HingePoint> now;
    AddSurface(now, 0.0, offset, 0.005, 300, 200);
    const tsp::ViewShift s =
        tsp::ShiftFromView(now, before, 10, 0.0f, Params().lidar_angle_deg, 0.05f, 0.05f);
    EXPECT_EQ(tsp::MovedFromView(s, 10), offset != 0.0) << s.shift_m << " " << s.deviation_m;
  }
  // The part hidden now (returning nothing), what lies 15 mm behind it
  // seen through its opening's edge in the same places: those places give
  // far fewer points than a scan gave them, and say nothing.
  std::vector<tsp::HingePoint> with_edge;
  for (uint32_t step = 0; step < 10; ++step) {
    AddSurface(with_edge, 0.0, 0.0, 0.005, 300, step);
    AddSurface(with_edge, 0.0, -0.015, 0.005, 30, 100 + step);
  }
  std::vector<tsp::HingePoint> hidden;
  AddSurface(hidden, 0.0, -0.015, 0.005, 30, 300);
  const tsp::ViewShift s =
      tsp::ShiftFromView(hidden, with_edge, 10, 0.0f, Params().lidar_angle_deg, 0.05f, 0.05f);
  EXPECT_FALSE(tsp::MovedFromView(s, 10)) << s.shift_m << " " << s.deviation_m;
}

}  // namespace
}  // namespace hinge_evidence_test
