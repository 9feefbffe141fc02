#include "toilet_status_points/axis_plane_solver.h"

#include <cmath>
#include <limits>

#include <pcl/io/ply_io.h>

#include "logger/logger.h"
#include "toilet_status_points/hinge_geometry.h"

namespace nuvexia::perception::toilet_status_points {

namespace {

constexpr float kSearchStepDeg = 0.25f;

struct AngleFrame {
  Eigen::Vector3f u0;
  Eigen::Vector3f w;
  Eigen::Vector3f NormalAt(float deg) const {
    const float a = DegToRad(deg);
    return std::cos(a) * u0 + std::sin(a) * w;
  }
};

AngleFrame BuildAngleFrame(const AxisPlaneSolverParams& p) {
  const Eigen::Vector3f& axis = p.axis_dir;
  Eigen::Vector3f u0 = p.up_axis - p.up_axis.dot(axis) * axis;
  if (u0.norm() < 1e-6f) {
    const Eigen::Vector3f fallback =
        std::abs(axis.z()) < 0.9f ? Eigen::Vector3f::UnitZ() : Eigen::Vector3f::UnitX();
    u0 = fallback - fallback.dot(axis) * axis;
  }
  AngleFrame f;
  f.u0 = u0.normalized();
  f.w = axis.cross(f.u0).normalized();
  return f;
}

struct Score {
  int count = 0;
  float mean = std::numeric_limits<float>::max();
  std::vector<int> inliers;
};

Score ScoreAngle(const std::vector<Eigen::Vector3f>& rel, const Eigen::Vector3f& m, float dist) {
  Score s;
  double sum = 0.0;
  for (size_t i = 0; i < rel.size(); ++i) {
    const float e = std::abs(m.dot(rel[i]));
    if (e <= dist) {
      s.inliers.push_back(static_cast<int>(i));
      sum += e;
    }
  }
  s.count = static_cast<int>(s.inliers.size());
  if (s.count > 0) s.mean = static_cast<float>(sum / s.count);
  return s;
}

// The part's depth map at angle `deg`: cached map, else the angle table's
// entry, else the part rotated from min_angle_deg. count < 0 means "pass".
struct CandidateMap {
  const DepthMap* map = nullptr;
  DepthMap built;
  int count = 0;
};

int RoundHalfAway(float x) { return static_cast<int>(std::lround(x)); }

bool CandidateDepthMap(const AxisPlaneSolverParams& p, const DepthCellParams& cells, float deg,
                       CandidateMap& out) {
  const int k = RoundHalfAway((deg - p.lut_start_deg) / p.lut_step_deg);
  if (p.depth_maps != nullptr && p.depth_map_counts != nullptr && k >= 0 &&
      k < static_cast<int>(p.depth_maps->size())) {
    out.map = &(*p.depth_maps)[k];
    out.count = k < static_cast<int>(p.depth_map_counts->size()) ? (*p.depth_map_counts)[k] : 0;
    return true;
  }
  if (p.angle_lut != nullptr && !p.angle_lut->empty()) {
    if (k < 0 || k >= static_cast<int>(p.angle_lut->size())) return false;
    for (const auto& q : (*p.angle_lut)[k]) AddToDepthMap(q, p.sensor_origin, cells, out.built);
  } else {
    const float turn = DegToRad(deg - p.min_angle_deg);
    for (const auto& pt : p.part_cloud->points) {
      const Eigen::Vector3f q = TurnAboutHinge(p.axis_point, p.axis_dir, pt.getVector3fMap(), turn);
      AddToDepthMap(q, p.sensor_origin, cells, out.built);
    }
  }
  out.map = &out.built;
  out.count = static_cast<int>(out.built.size());
  return true;
}

// True when the lidar does not see through the part at this angle.
bool PassesOcclusion(const AxisPlaneSolverParams& p, const DepthCellParams& cells,
                     const DepthMap& observed, float deg) {
  CandidateMap cand;
  if (!CandidateDepthMap(p, cells, deg, cand)) return true;
  if (cand.count < 1) return true;
  int behind = 0;
  for (const auto& [key, range] : *cand.map) {
    const auto it = observed.find(key);
    if (it != observed.end() && it->second > range + p.occlusion_depth_margin) ++behind;
  }
  const float ratio = static_cast<float>(behind) / static_cast<float>(cand.count);
  if (ratio <= p.occlusion_invalid_ratio) return true;
  if (p.save_debug) {
    LOG_INFO("angle %.2f rejected by occlusion gate: behind=%d rotated_pixels=%d ratio=%.3f > %.3f",
             deg, behind, cand.count, ratio, p.occlusion_invalid_ratio);
  }
  return false;
}

void SaveDebugClouds(const Cloud& cloud, const std::vector<int>& inliers,
                     const Eigen::Vector4f& coeffs, const std::string& dir) {
  Cloud in;
  for (int i : inliers) in.push_back(cloud.points[i]);
  const std::string inlier_path = dir + "/plane_inliers.ply";
  pcl::io::savePLYFileBinary(inlier_path, in);
  LOG_INFO("debug: saved plane inlier cloud (%zu pts) to %s", in.size(), inlier_path.c_str());

  const Eigen::Vector3f n = coeffs.head<3>();
  Eigen::Vector3f c = Eigen::Vector3f::Zero();
  for (const auto& p : in.points) c += p.getVector3fMap();
  if (!in.empty()) c /= static_cast<float>(in.size());
  c -= (n.dot(c) + coeffs[3]) * n;
  Eigen::Vector3f e1 =
      (std::abs(n.x()) <= 1e-5f * std::abs(n.z()) && std::abs(n.y()) <= 1e-5f * std::abs(n.z()))
          ? Eigen::Vector3f(0, -n.z(), n.y())
          : Eigen::Vector3f(-n.y(), n.x(), 0);
  e1.normalize();
  const Eigen::Vector3f e2 = n.cross(e1).normalized();
  float h = 0.35f;
  if (!in.empty()) {
    h = 0.0f;
    for (const auto& p : in.points) {
      const Eigen::Vector3f w = p.getVector3fMap() - c;
      h = std::max(h, (w - w.dot(n) * n).norm());
    }
    h += 0.05f;
  }
  Cloud grid;
  for (float s = -h; s <= h; s += 0.01f) {
    for (float t = -h; t <= h; t += 0.01f) {
      const Eigen::Vector3f q = c + s * e1 + t * e2;
      grid.push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
    }
  }
  const std::string grid_path = dir + "/plane_surface.ply";
  if (!grid.empty()) pcl::io::savePLYFileBinary(grid_path, grid);
  LOG_INFO("debug: saved plane surface grid (%zu pts) to %s", grid.size(), grid_path.c_str());
}

}  // namespace

bool SolveAxisConstrainedPlane(const CloudConstPtr& cloud, const AxisPlaneSolverParams& params,
                               Eigen::Vector4f& coeffs, std::vector<int>& inliers,
                               float& best_angle_deg, AxisPlaneSolverStats* stats) {
  AxisPlaneSolverStats local;
  AxisPlaneSolverStats& st = stats != nullptr ? *stats : local;
  st = AxisPlaneSolverStats{};
  if (!cloud || cloud->size() < 3) return false;
  const bool debug_files = params.save_debug && !params.save_path.empty();
  if (debug_files) {
    const std::string path = params.save_path + "/plane_input.ply";
    pcl::io::savePLYFileBinary(path, *cloud);
    LOG_INFO("debug: saved plane input cloud (%zu pts) to %s", cloud->size(), path.c_str());
  }
  const AngleFrame frame = BuildAngleFrame(params);
  std::vector<Eigen::Vector3f> rel;
  rel.reserve(cloud->size());
  for (const auto& p : cloud->points) rel.push_back(p.getVector3fMap() - params.axis_point);

  const DepthCellParams cells = SolverDepthCellParams(
      params.az_res_deg, params.el_res_deg, params.depth_min_range, params.depth_max_range);
  DepthMap observed;
  if (params.occlusion_check && params.observed_cloud != nullptr) {
    for (const auto& p : params.observed_cloud->points) {
      AddToDepthMap(p.getVector3fMap(), params.sensor_origin, cells, observed);
    }
  }
  const bool occlusion_gate = params.occlusion_check && params.part_cloud != nullptr &&
                              params.observed_cloud != nullptr && !params.part_cloud->empty() &&
                              !observed.empty();
  best_angle_deg = std::numeric_limits<float>::quiet_NaN();
  inliers.clear();
  const bool area_gate = params.ref_area > 0.0f && params.min_area_ratio > 0.0f;

  int best_count = -1;
  float best_mean = std::numeric_limits<float>::max();
  if (params.min_angle_deg <= params.max_angle_deg) {
    for (float a = params.min_angle_deg; a <= params.max_angle_deg; a += kSearchStepDeg) {
      if (a + kSearchStepDeg == a) break;  // a float this large no longer advances
      ++st.visited;
      const Eigen::Vector3f m = frame.NormalAt(a);
      Score s = ScoreAngle(rel, m, params.inlier_dist);
      if (!(s.count > best_count || (s.count == best_count && s.mean < best_mean))) {
        ++st.score_skipped;
        continue;
      }
      if (area_gate) {
        const float area = CalcProjectedArea(*cloud, s.inliers, params.axis_dir, params.axis_point);
        const float ratio = area / params.ref_area;
        if (ratio < params.min_area_ratio) {
          ++st.area_rejected;
          if (params.save_debug) {
            LOG_INFO("angle %.2f rejected by area gate: inlier=%.4f ref=%.4f ratio=%.3f < %.2f", a,
                     area, params.ref_area, ratio, params.min_area_ratio);
          }
          continue;
        }
      }
      if (occlusion_gate && !PassesOcclusion(params, cells, observed, a)) {
        ++st.occlusion_rejected;
        continue;
      }
      best_angle_deg = a;
      coeffs << m, -m.dot(params.axis_point);
      inliers = std::move(s.inliers);
      best_count = s.count;
      best_mean = s.mean;
    }
  }
  LOG_INFO(
      "axis constrained plane optimization: best_angle=%.3f deg, inliers=%d / %zu, "
      "mean_dist=%.4f, area_rejected=%d, occlusion_rejected=%d, score_skipped=%d",
      best_angle_deg, best_count, cloud->size(), best_mean, st.area_rejected, st.occlusion_rejected,
      st.score_skipped);
  if (area_gate) {
    const float area = CalcProjectedArea(*cloud, inliers, params.axis_dir, params.axis_point);
    const float ratio = area / params.ref_area;
    LOG_INFO("plane area check: inlier=%.4f m², ref=%.4f m², ratio=%.3f (min=%.2f)", area,
             params.ref_area, ratio, params.min_area_ratio);
    if (ratio < params.min_area_ratio) {
      LOG_ERROR("plane area ratio %.3f < %.2f, rejected", ratio, params.min_area_ratio);
      return false;
    }
  }
  if (debug_files) SaveDebugClouds(*cloud, inliers, coeffs, params.save_path);
  return !inliers.empty();
}

}  // namespace nuvexia::perception::toilet_status_points
