#include "toilet_status_points/view_shift.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <algorithm>
#include <utility>

namespace nuvexia::perception::toilet_status_points {

namespace {

// Running sums of the signed distances in one cell of one view.
struct CellSums {
  int n = 0;
  double sum = 0.0;
  double sq = 0.0;
  void Add(double d) {
    ++n;
    sum += d;
    sq += d * d;
  }
  double Mean() const { return sum / n; }
  // Sum of squared deviations from the cell's mean.
  double Scatter() const { return sq - sum * sum / n; }
};

using CellKey = std::pair<int64_t, int64_t>;
using Cells = std::map<CellKey, CellSums>;

Cells CellsOf(const std::vector<HingePoint>& points, float angle_deg, float side, float near_m,
              float cell_m) {
  Cells cells;
  for (const HingePoint& q : points) {
    if (!q.within_outline || !(q.radius_m >= 2.0f * near_m)) continue;
    const float d = SignedDistance(q, angle_deg, side);
    if (!(std::abs(d) <= near_m)) continue;
    const CellKey key{static_cast<int64_t>(std::floor(q.radius_m / cell_m)),
                      static_cast<int64_t>(std::floor(q.along_m / cell_m))};
    cells[key].Add(d);
  }
  return cells;
}

}  // namespace

ViewShift ShiftFromView(const std::vector<HingePoint>& now, const std::vector<HingePoint>& before,
                        int before_scans, float angle_deg, float lidar_angle_deg, float near_m,
                        float cell_m) {
  ViewShift s;
  if (!(cell_m > 0.0f) || !(near_m > 0.0f) || !std::isfinite(angle_deg) || before_scans < 1) {
    return s;
  }
  const float side = LidarSide(lidar_angle_deg, angle_deg);
  const Cells a = CellsOf(now, angle_deg, side, near_m, cell_m);
  const Cells b = CellsOf(before, angle_deg, side, near_m, cell_m);
  // Each place's difference of means weighs as its inverse variance, the
  // scatter shared: n_a n_b / (n_a + n_b).
  double weight = 0.0;
  double weighted = 0.0;
  double scatter = 0.0;
  int64_t freedom = 0;
  for (const auto& [key, cell_a] : a) {
    const auto found = b.find(key);
    if (found == b.end()) continue;
    const CellSums& cell_b = found->second;
    // Fewer points than a scan gave the place then, beyond chance: part of
    // it is hidden now (the arm, a part smeared in its fall), and what is
    // left of it says nothing of the surface there.
    const double per_scan = static_cast<double>(cell_b.n) / before_scans;
    if (cell_a.n < per_scan - kClaimDeviations * std::sqrt(per_scan)) continue;
    const double w = static_cast<double>(cell_a.n) * cell_b.n / (cell_a.n + cell_b.n);
    weight += w;
    weighted += w * (cell_a.Mean() - cell_b.Mean());
    scatter += cell_a.Scatter() + cell_b.Scatter();
    freedom += cell_a.n + cell_b.n - 2;
    s.paired_now += cell_a.n;
    s.paired_before += cell_b.n;
  }
  if (!(weight > 0.0) || freedom <= 0) return s;
  s.shift_m = static_cast<float>(weighted / weight);
  s.deviation_m = static_cast<float>(std::sqrt(std::max(0.0, scatter) / freedom / weight));
  return s;
}

namespace {

bool EnoughPaired(const ViewShift& shift, int min_points) {
  const int enough = std::max(1, min_points);
  return shift.paired_now >= enough && shift.paired_before >= enough;
}

}  // namespace

bool StandsOutFromView(const ViewShift& shift, int min_points) {
  return EnoughPaired(shift, min_points) && shift.shift_m > kClaimDeviations * shift.deviation_m;
}

bool MovedFromView(const ViewShift& shift, int min_points) {
  return EnoughPaired(shift, min_points) &&
         std::abs(shift.shift_m) > kClaimDeviations * shift.deviation_m;
}

}  // namespace nuvexia::perception::toilet_status_points
