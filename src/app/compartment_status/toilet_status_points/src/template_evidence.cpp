// When the moving part leaves no measurable points, the reason is usually
// that it lies where one of its state templates puts it, so the static-scene
// removal took it away. Which template the aligned cloud fits, and how well,
// says which state the part is in.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "logger/logger.h"
#include "toilet_status_points/toilet_status_points.h"
#include "toilet_status_points/angle_units.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

constexpr size_t kMaxTemplateSamples = 1500;
// A template fits when half its points have an observed point closer than
// this share of the near-point radius: the lidar's spacing and noise, well
// below the gap to the surfaces a part rests on (a seat on the rim, a lid on
// the seat).
constexpr float kFitShare = 0.22f;

// Median distance from the template's points to their nearest observed
// point: robust to the part of the template the arm hides.
float TemplateFit(const ToiletStatusPoints::KdTree& observed, const Cloud& part) {
  const size_t stride = std::max<size_t>(1, part.size() / kMaxTemplateSamples);
  std::vector<int> idx(1);
  std::vector<float> sq(1);
  std::vector<float> dist;
  for (size_t i = 0; i < part.size(); i += stride) {
    const bool found = observed.nearestKSearch(part.points[i], 1, idx, sq) > 0;
    dist.push_back(found ? std::sqrt(sq[0]) : std::numeric_limits<float>::max());
  }
  if (dist.empty()) return std::numeric_limits<float>::max();
  std::nth_element(dist.begin(), dist.begin() + dist.size() / 2, dist.end());
  return dist[dist.size() / 2];
}

}  // namespace

bool ToiletStatusPoints::AngleFromTemplates(const Cloud& input, float& angle_deg) const {
  if (cached_transform.hasNaN() || !plane_constraint.valid || flat_part->empty() ||
      upright_part->empty()) {
    return false;
  }
  // The input aligned, without thinning (the fit wants the lidar's own point
  // spacing), and only around the two templates: the tree stays small.
  Eigen::Vector3f lo = Eigen::Vector3f::Constant(std::numeric_limits<float>::max());
  Eigen::Vector3f hi = -lo;
  for (const Cloud* part : {flat_part.get(), upright_part.get()}) {
    for (const auto& p : part->points) {
      lo = lo.cwiseMin(p.getVector3fMap());
      hi = hi.cwiseMax(p.getVector3fMap());
    }
  }
  lo.array() -= config.near_point_radius;
  hi.array() += config.near_point_radius;
  const Eigen::Matrix3f r = cached_transform.topLeftCorner<3, 3>();
  const Eigen::Vector3f t = cached_transform.topRightCorner<3, 1>();
  CloudPtr observed(new Cloud);
  for (const auto& p : input.points) {
    const Eigen::Vector3f v = r * p.getVector3fMap() + t;
    if (v.allFinite() && (v.array() >= lo.array()).all() && (v.array() <= hi.array()).all()) {
      observed->push_back(pcl::PointXYZ(v.x(), v.y(), v.z()));
    }
  }
  if (observed->empty()) return false;
  KdTree tree;
  tree.setInputCloud(observed);
  const float limit = kFitShare * config.near_point_radius;
  const float flat_fit = TemplateFit(tree, *flat_part);
  const float upright_fit = TemplateFit(tree, *upright_part);
  // The flat pose is judged first: nothing else rests there, while the
  // upright pose may hold another part (an open lid stands where an open
  // seat would).
  const bool flat = flat_fit <= limit;
  if (!flat && !(upright_fit <= limit)) {
    LOG_INFO("part matches no state template: fit flat=%.4f m upright=%.4f m (limit %.4f m)",
             flat_fit, upright_fit, limit);
    return false;
  }
  const float upright_deg = upright_angle_rad * 180.0f / kPi;
  angle_deg = flat ? plane_constraint.min_angle_deg : upright_deg;
  angle_deg = std::clamp(angle_deg, plane_constraint.min_angle_deg, plane_constraint.max_angle_deg);
  LOG_INFO("part lies at its %s template: angle %.3f deg (fit flat=%.4f m upright=%.4f m)",
           flat ? "flat" : "upright", angle_deg, flat_fit, upright_fit);
  return true;
}

}  // namespace nuvexia::perception::toilet_status_points
