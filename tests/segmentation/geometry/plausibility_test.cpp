#include "segmentation/geometry/plausibility.h"

#include <gtest/gtest.h>

namespace bm = nuvexia::perception::segmentation;
namespace bd = nuvexia::perception::segmentation;

namespace {

bd::ToiletPoseResult Part(int class_id, double angle, uint64_t points, int status = 0) {
  bd::ToiletPoseResult r;
  r.class_id = class_id;
  r.angle = angle;
  r.num_points = points;
  r.status = status;
  return r;
}

}  // namespace

TEST(Plausibility, StatusFromAngle) {
  const std::pair<double, int> cases[] = {{9.999, 0},  {10, 1},  {80, 1},
                                          {80.001, 2}, {361, 2}, {-5, 0}};
  for (const auto& [angle, status] : cases)
    EXPECT_EQ(bm::ComputeDegreeStatus(angle), status) << angle;
}

TEST(Plausibility, PointCountInvalidatesOnlyValidAngles) {
  auto exact = Part(0, 30, 20000);
  EXPECT_FALSE(bm::check_num_points(exact, 20000));
  EXPECT_EQ(exact.angle, 30);
  auto fewer = Part(1, 30, 19999);
  EXPECT_TRUE(bm::check_num_points(fewer, 20000));
  EXPECT_EQ(fewer.angle, 361);
  auto invalid = Part(0, 361, 0);
  EXPECT_FALSE(bm::check_num_points(invalid, 20000));
  auto at360 = Part(0, 360, 0);  // 360 still counts as valid
  EXPECT_TRUE(bm::check_num_points(at360, 20000));
}

TEST(Plausibility, ConflictRules) {
  struct Case {
    double lid, seat;
    uint64_t lid_pts, seat_pts;
    double lid_out, seat_out;
    bool changed;
  };
  const Case cases[] = {
      {361, 361, 0, 0, 361, 361, false},          // both invalid
      {85, 361, 30000, 0, 85, 0, true},           // lid open, seat inferred closed
      {60, 361, 30000, 0, 60, 0, true},           // lid half open, seat inferred closed
      {361, 40, 0, 30000, 90, 40, true},          // seat visible: lid must be open
      {85, 95, 30000, 30000, 85, 95, false},      // both open
      {80, 95, 30000, 30000, 361, 95, true},      // 80 is not open: conflict
      {40.1, 40, 30000, 30000, 40.1, 40, false},  // lid above seat
      {40, 40, 30000, 30000, 361, 40, true},      // equal angles conflict, equal confidence
      {40, 50, 50000, 29999, 40, 361, true},      // lid wins by more than 20000 points
      {40, 50, 50000, 30000, 361, 50, true},      // margin not exceeded
      {40, 50, 30000, 50001, 361, 50, true},      // seat wins
  };
  for (const Case& c : cases) {
    auto lid = Part(0, c.lid, c.lid_pts);
    auto seat = Part(1, c.seat, c.seat_pts);
    EXPECT_EQ(bm::fix_angle_conflict(lid, seat), c.changed) << c.lid << " / " << c.seat;
    EXPECT_EQ(lid.angle, c.lid_out) << c.lid << " / " << c.seat;
    EXPECT_EQ(seat.angle, c.seat_out) << c.lid << " / " << c.seat;
  }
}

TEST(Plausibility, ModifyRunsCountsThenConflictsAndKeepsStatus) {
  auto lid = Part(0, 30, 19999, 1);
  auto seat = Part(1, 20, 30000, 1);
  bm::modify_toilet_status(lid, seat);
  EXPECT_EQ(lid.angle, 90);  // dropped for few points, then inferred open
  EXPECT_EQ(seat.angle, 20);
  EXPECT_EQ(lid.status, 1);  // status is the measured one, not recomputed
  EXPECT_EQ(seat.status, 1);

  lid = Part(0, 30, 100, 1);
  seat = Part(1, 20, 100, 1);
  bm::modify_toilet_status(lid, seat);
  EXPECT_EQ(lid.angle, 361);
  EXPECT_EQ(seat.angle, 361);
}
