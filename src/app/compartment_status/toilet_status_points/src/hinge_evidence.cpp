#include "toilet_status_points/hinge_evidence.h"

#include <algorithm>
#include <cmath>

#include "toilet_status_points/hinge_geometry.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

// Shares of the judged points: at least half on the surface, at most a
// quarter seen through it, and the median within half the on-surface
// distance. Noise spreads a part's points evenly about its surface; a
// surface under or behind the candidate shifts them all one way.
constexpr float kMinOnShare = 0.5f;
constexpr float kMaxBehindShare = 0.25f;
constexpr float kMaxMedianShare = 0.5f;
// Most candidate angles one search judges.
constexpr float kMaxCandidates = 10000.0f;
// At twice the near distance from the axis, where judging starts, the near
// distance subtends 30 degrees: no point farther in angle is judged.
constexpr float kJudgedHalfWindowDeg = 30.0f + 1e-3f;
float OtherDistance(const std::vector<HingePoint>& points, const HingeEvidenceParams& p,
                    std::size_t i) {
  return p.other_distance ? p.other_distance(i) : points[i].other_m;
}

int OffSurface(const std::vector<HingePoint>& foreign, const HingeEvidenceParams& p,
               float angle_deg, float side) {
  int off = 0;
  for (const HingePoint& q : foreign) {
    if (q.radius_m >= 2.0f * p.near_m &&
        !(std::abs(SignedDistance(q, angle_deg, side)) <= p.on_surface_m)) {
      ++off;
    }
  }
  return off;
}

// The judged points (far enough from the axis, within the outline), sorted
// by angle: a candidate only looks at those within reach of its surface.
struct JudgedPoints {
  std::vector<float> angles;       // ascending
  std::vector<std::size_t> index;  // into the caller's points, same order
  float half_window_deg = 0.0f;    // no point farther in angle lies within near_m
};

JudgedPoints Judged(const std::vector<HingePoint>& points, const HingeEvidenceParams& p) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].radius_m >= 2.0f * p.near_m && points[i].within_outline) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return points[a].angle_deg < points[b].angle_deg;
  });
  JudgedPoints j;
  j.index = order;
  for (std::size_t i : order) j.angles.push_back(points[i].angle_deg);
  j.half_window_deg = kJudgedHalfWindowDeg;
  return j;
}

HingeEvidence JudgeCandidate(const std::vector<HingePoint>& points, const JudgedPoints& judged,
                             const std::vector<HingePoint>& foreign, const HingeEvidenceParams& p,
                             float angle_deg, std::vector<float>& scratch,
                             std::vector<std::size_t>& behind) {
  HingeEvidence e;
  e.angle_deg = angle_deg;
  // Signed distances point towards the lidar's side of the candidate surface.
  const float side = LidarSide(p.lidar_angle_deg, angle_deg);
  scratch.clear();
  behind.clear();
  int on = 0;
  int other = 0;
  const auto first = std::lower_bound(judged.angles.begin(), judged.angles.end(),
                                      angle_deg - judged.half_window_deg);
  for (auto it = first; it != judged.angles.end() && *it <= angle_deg + judged.half_window_deg;
       ++it) {
    const std::size_t i = judged.index[static_cast<std::size_t>(it - judged.angles.begin())];
    const float d = SignedDistance(points[i], angle_deg, side);
    if (!(std::abs(d) <= p.near_m)) continue;
    scratch.push_back(d);
    if (OtherDistance(points, p, i) < std::abs(d)) ++other;
    if (std::abs(d) <= p.on_surface_m) {
      ++on;
    } else if (d < 0.0f) {
      behind.push_back(i);
    }
  }
  e.points = static_cast<int>(scratch.size());
  e.other_points = other;
  if (e.points < std::max(1, p.min_points)) return e;
  const bool explained = OtherPartExplains({e.points - other, other});
  const auto mid = scratch.begin() + scratch.size() / 2;
  std::nth_element(scratch.begin(), mid, scratch.end());
  e.median_m = *mid;
  e.on_share = static_cast<float>(on) / e.points;
  if (e.on_share < kMinOnShare || std::abs(e.median_m) > kMaxMedianShare * p.on_surface_m ||
      OffSurface(foreign, p, angle_deg, side) >= std::max(1, p.min_points)) {
    return e;
  }
  // Asked last, as it is the dearest test: only points the lidar really saw
  // through the part count against it, not those seen past its edges.
  std::size_t through = 0;
  for (std::size_t i : behind) {
    if (!p.seen_through || p.seen_through(i, angle_deg)) ++through;
  }
  e.behind_share = static_cast<float>(through) / e.points;
  if (!(e.behind_share <= kMaxBehindShare)) return e;
  // Of a surface the points support: whose it is.
  if (explained || angle_deg > p.own_max_deg) {
    e.shared = p.stands_together && p.stands_together(angle_deg);
    e.own_support = e.shared && !OtherPartExplainsBetter({e.points - other, other});
  } else {
    e.found = !p.accept || p.accept(angle_deg);
  }
  return e;
}

}  // namespace

SurfaceClaim ClaimAt(const std::vector<HingePoint>& points, const HingeEvidenceParams& params,
                     float angle_deg) {
  SurfaceClaim claim;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const HingePoint& q = points[i];
    if (!(q.radius_m >= 2.0f * params.near_m) || !q.within_outline ||
        !(std::abs(q.angle_deg - angle_deg) <= kJudgedHalfWindowDeg)) {
      continue;
    }
    const float d = std::abs(SignedDistance(q, angle_deg, 1.0f));
    if (!(d <= params.near_m)) continue;
    if (OtherDistance(points, params, i) < d) {
      ++claim.other;
    } else {
      ++claim.part;
    }
  }
  return claim;
}

float LidarSide(float lidar_angle_deg, float angle_deg) {
  return std::sin(DegToRad(lidar_angle_deg - angle_deg)) >= 0.0f ? 1.0f : -1.0f;
}

float SignedDistance(const HingePoint& q, float angle_deg, float side) {
  return side * q.radius_m * std::sin(DegToRad(q.angle_deg - angle_deg));
}

bool OtherPartExplains(const SurfaceClaim& claim) {
  if (claim.other <= 0) return false;
  const float margin = kClaimDeviations * std::sqrt(static_cast<float>(claim.part + claim.other));
  return !(static_cast<float>(claim.part - claim.other) > margin);
}

bool OtherPartExplainsBetter(const SurfaceClaim& claim) {
  const float margin = kClaimDeviations * std::sqrt(static_cast<float>(claim.part + claim.other));
  return static_cast<float>(claim.other - claim.part) > margin;
}

HingeEvidence FindHingeEvidence(const std::vector<HingePoint>& points,
                                const std::vector<HingePoint>& foreign,
                                const HingeEvidenceParams& params) {
  HingeEvidence best;
  const float span = params.max_angle_deg - params.min_angle_deg;
  if (!(params.step_deg > 0.0f) || !std::isfinite(span) || !(span >= 0.0f)) return best;
  // A fine step over a wide range is coarsened rather than left to count
  // past what an int holds.
  const float step = std::max(params.step_deg, span / kMaxCandidates);
  const int steps = static_cast<int>(std::floor(span / step));
  const JudgedPoints judged = Judged(points, params);
  std::vector<float> scratch;
  std::vector<std::size_t> behind;
  scratch.reserve(judged.index.size());
  HingeEvidence shared;  // the first run of candidates the part shares with the other part
  bool shared_run_over = false;
  const auto closer = [](const HingeEvidence& a, const HingeEvidence& b) {
    return std::abs(a.median_m) < std::abs(b.median_m);
  };
  for (int i = 0; i <= steps + 1; ++i) {
    const float from_start = std::min(i * step, span);
    const float angle =
        params.from_top ? params.max_angle_deg - from_start : params.min_angle_deg + from_start;
    const bool last = !(from_start < span);
    const HingeEvidence e = JudgeCandidate(points, judged, foreign, params, angle, scratch, behind);
    if (e.found && (!best.found || closer(e, best))) best = e;
    if (!shared_run_over && e.shared && (!shared.shared || closer(e, shared))) shared = e;
    shared_run_over = shared_run_over || (shared.shared && !e.shared);
    // The first run of supported candidates decides.
    if (best.found && (!e.found || last)) break;
    if (last) break;
  }
  return best.found ? best : shared;
}

}  // namespace nuvexia::perception::toilet_status_points
