#include "toilet_status_points/hinge_evidence.h"

#include <algorithm>
#include <cmath>

#include "toilet_status_points/angle_units.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

// Shares of the judged points: at least half on the surface, at most a
// quarter seen through it, and the median within half the on-surface
// distance. Noise spreads a part's points evenly about its surface; a
// surface under or behind the candidate shifts them all one way.
constexpr float kMinOnShare = 0.5f;
constexpr float kMaxBehindShare = 0.25f;
constexpr float kMaxMedianShare = 0.5f;

HingeEvidence JudgeCandidate(const std::vector<HingePoint>& points, const HingeEvidenceParams& p,
                             float angle_deg, std::vector<float>& scratch,
                             std::vector<std::size_t>& behind) {
  HingeEvidence e;
  e.angle_deg = angle_deg;
  // Signed distances point towards the lidar's side of the candidate surface.
  const float side =
      std::sin((p.lidar_angle_deg - angle_deg) * kPi / 180.0f) >= 0.0f ? 1.0f : -1.0f;
  scratch.clear();
  behind.clear();
  int on = 0, unexplained = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const HingePoint& q = points[i];
    if (!(q.radius_m >= 2.0f * p.near_m)) continue;
    const float d = side * q.radius_m * std::sin((q.angle_deg - angle_deg) * kPi / 180.0f);
    const bool on_surface = std::abs(d) <= p.on_surface_m;
    if (!q.static_scene && !on_surface) ++unexplained;
    if (!q.within_outline || !(std::abs(d) <= p.near_m)) continue;
    scratch.push_back(d);
    if (on_surface) {
      ++on;
    } else if (d < 0.0f) {
      behind.push_back(i);
    }
  }
  e.points = static_cast<int>(scratch.size());
  if (e.points < std::max(1, p.min_points)) return e;
  const auto mid = scratch.begin() + scratch.size() / 2;
  std::nth_element(scratch.begin(), mid, scratch.end());
  e.median_m = *mid;
  e.on_share = static_cast<float>(on) / e.points;
  if (e.on_share < kMinOnShare || std::abs(e.median_m) > kMaxMedianShare * p.on_surface_m ||
      unexplained >= std::max(1, p.min_points)) {
    return e;
  }
  // Asked last, as it is the dearest test: only points the lidar really saw
  // through the part count against it, not those seen past its edges.
  std::size_t through = 0;
  for (std::size_t i : behind) {
    if (!p.seen_through || p.seen_through(i, angle_deg)) ++through;
  }
  e.behind_share = static_cast<float>(through) / e.points;
  e.found = e.behind_share <= kMaxBehindShare;
  return e;
}

}  // namespace

HingeEvidence FindHingeEvidence(const std::vector<HingePoint>& points,
                                const HingeEvidenceParams& params) {
  HingeEvidence best;
  if (!(params.step_deg > 0.0f) || !(params.min_angle_deg <= params.max_angle_deg)) return best;
  const int steps =
      static_cast<int>(std::floor((params.max_angle_deg - params.min_angle_deg) / params.step_deg));
  std::vector<float> scratch;
  std::vector<std::size_t> behind;
  scratch.reserve(points.size());
  for (int i = 0; i <= steps + 1; ++i) {
    const float angle = std::min(params.min_angle_deg + i * params.step_deg, params.max_angle_deg);
    const HingeEvidence e = JudgeCandidate(points, params, angle, scratch, behind);
    if (e.found && (!best.found || std::abs(e.median_m) < std::abs(best.median_m))) best = e;
    // The first run of supported candidates decides.
    if (best.found && (!e.found || angle >= params.max_angle_deg)) break;
    if (angle >= params.max_angle_deg) break;
  }
  return best;
}

}  // namespace nuvexia::perception::toilet_status_points
