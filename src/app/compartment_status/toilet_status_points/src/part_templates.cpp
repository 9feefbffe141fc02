// What the task's part templates say about the part, measured once per task
// set-up, and the checks of the task folder's angle range against them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <pcl/common/point_tests.h>

#include "logger/logger.h"
#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/toilet_status_points.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Template angles and folder angles further apart than this are worth a word.
constexpr float kTemplateAngleToleranceDeg = 1.0f;
constexpr float kTurnDeg = 360.0f;

// Typical distance between neighbouring points of `part` (median over a
// sample): how far a point on the part may land from the nearest one.
float PartSpacing(const ToiletStatusPoints::KdTree& tree, const Cloud& part) {
  constexpr size_t kSamples = 200;
  const size_t stride = std::max<size_t>(1, part.size() / kSamples);
  std::vector<int> idx(2);
  std::vector<float> sq(2);
  std::vector<float> gaps;
  for (size_t i = 0; i < part.size(); i += stride) {
    if (!pcl::isFinite(part.points[i])) continue;  // PCL's search asserts on it
    if (tree.nearestKSearch(part.points[i], 2, idx, sq) == 2) gaps.push_back(std::sqrt(sq[1]));
  }
  if (gaps.empty()) return 0.0f;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

float AngleOfCentroid(const HingeFrame& hinge, const Cloud& part) {
  const Eigen::Vector3f dir = CentroidDirection(hinge, part);
  if (dir.isZero()) return kNaN;
  return PointAngleDeg(hinge, hinge.point + dir);
}

std::string Formatted(const char* format, float a, float b, const std::string& task) {
  char text[200];
  std::snprintf(text, sizeof(text), format, a, b, task.c_str());
  return text;
}

}  // namespace

std::string AngleRangeProblem(const PlaneConstraint& pc) {
  const float lo = pc.min_angle_deg;
  const float hi = pc.max_angle_deg;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return "is not finite";
  if (lo > hi) return "is reversed";
  if (!(hi - lo <= kTurnDeg)) return "is wider than a turn";
  return {};
}

bool ToiletStatusPoints::AcceptAngleRange(const std::string& task) {
  const std::string problem = AngleRangeProblem(plane_constraint);
  if (problem.empty()) return true;
  setup_error_ = Formatted("angle range [%.3f, %.3f] deg of task %s ",
                           plane_constraint.min_angle_deg, plane_constraint.max_angle_deg, task) +
                 problem;
  LOG_ERROR("%s", setup_error_.c_str());
  return false;
}

void ToiletStatusPoints::ReadableRange(float& lo_deg, float& hi_deg) const {
  OwnReadableRange(lo_deg, hi_deg);
  // And wherever it can rest against the other part standing beyond it,
  // as far as that one's search reaches and the part's own thickness about
  // its hinge beyond: the seat leaning on a lid raised past the seat's
  // range. (A lid rests on the seat above the seat's angles, inside its own
  // range.)
  if (!other_hinge.Usable() || !other_hinge.from_top) return;
  const float thickness =
      std::max(0.0f, RadToDeg(part_geometry.shape_hi_rad - part_geometry.shape_lo_rad));
  hi_deg = std::max(hi_deg, other_hinge.hi_deg + thickness);
}

void ToiletStatusPoints::OwnReadableRange(float& lo_deg, float& hi_deg) const {
  lo_deg = plane_constraint.min_angle_deg;
  hi_deg = plane_constraint.max_angle_deg;
  for (const float own : {part_geometry.flat_deg, part_geometry.upright_deg}) {
    if (!std::isfinite(own)) continue;
    lo_deg = std::min(lo_deg, own);
    hi_deg = std::max(hi_deg, own);
  }
}

void ToiletStatusPoints::MeasurePartTemplates() {
  PartTemplateGeometry g;
  const HingeFrame hinge = Hinge();
  g.along_lo = std::numeric_limits<float>::max();
  g.along_hi = -g.along_lo;
  g.shape_lo_rad = kPi;
  g.shape_hi_rad = -kPi;
  for (const auto& p : flat_part->points) {
    if (!pcl::isFinite(p)) continue;
    const HingeCoords c = AboutHinge(hinge, p.getVector3fMap());
    g.reach_m = std::max(g.reach_m, c.radial.norm());
    g.along_lo = std::min(g.along_lo, c.along);
    g.along_hi = std::max(g.along_hi, c.along);
    if (c.radial.norm() >= config.near_point_radius) {
      g.shape_lo_rad = std::min(g.shape_lo_rad, c.theta_rad);
      g.shape_hi_rad = std::max(g.shape_hi_rad, c.theta_rad);
    }
  }
  // No template point off the axis: any shape.
  if (g.shape_lo_rad > g.shape_hi_rad) {
    g.shape_lo_rad = -kPi;
    g.shape_hi_rad = kPi;
  }
  if (flat_tree->getInputCloud()) g.spacing_m = PartSpacing(*flat_tree, *flat_part);
  g.flat_deg = AngleOfCentroid(hinge, *flat_part);
  g.upright_deg = AngleOfCentroid(hinge, *upright_part);
  if (other_tree->getInputCloud()) g.other_spacing_m = PartSpacing(*other_tree, *other_part);
  part_geometry = g;
}

// The templates' own angles measured from the up axis, as the plane step
// measures a part, against the task folder's angles: a lid mapped at 110
// degrees and recorded as 107 still reads 110, but the integrator should know.
void ToiletStatusPoints::WarnOnTemplateAngles(const std::string& task) const {
  const HingeFrame hinge = Hinge();
  struct Check {
    const char* name;
    const Cloud& part;
    const char* key;
    float folder_deg;
  };
  const Check checks[] = {
      {"flat", *flat_part, "min_angle_deg", plane_constraint.min_angle_deg},
      {"upright", *upright_part, "open_angle_deg", plane_constraint.open_angle_deg},
  };
  for (const Check& c : checks) {
    const Eigen::Vector3f dir = CentroidDirection(hinge, c.part);
    if (dir.isZero()) continue;
    const float own = PlaneAngleOfDirection(plane_constraint.up_axis, hinge.n, dir);
    if (std::isfinite(own) && std::isfinite(c.folder_deg) &&
        !(std::abs(own - c.folder_deg) <= kTemplateAngleToleranceDeg)) {
      LOG_WARN("task %s: %s template stands at %.1f deg, task folder's %s is %.1f deg",
               task.c_str(), c.name, own, c.key, c.folder_deg);
    }
  }
}

}  // namespace nuvexia::perception::toilet_status_points
