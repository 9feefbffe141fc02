// Adaptive outline frame of one toilet part (lid or seat) as the close-range
// camera sees it now, and the grasp target placed on it at a requested angle.
//
// The frame is a centre, two in-plane axes e1, e2 and the plane normal
// e3_normal = e1 x e2, plus two radius profiles over the angle around the
// centre (inner and outer edge of the part, one value per angle bin). Points
// are in the arm base frame, metres; angles in radians unless named _deg.
//
// Header component (Eigen only), compiled into libgraspview.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "logger/logger.h"

namespace nuvexia::perception::adaptive {

struct AdaptiveFrameSettings {
  int32_t angle_bins = 360;
  double bin_window_deg = 8.0;  // full window width around each bin centre
  double inner_percentile = 5.0;
  double outer_percentile = 95.0;
  int32_t min_points_per_bin = 3;
  int32_t smooth_window = 15;  // bins of the circular moving average
  int32_t center_mode = 0;     // 1: midpoints of the u, v ranges; other: means
  int32_t axis_mode = 0;       // non-zero: principal axes; 0: base x projected into the plane
  double voxel_size = 0.0;     // metres; downsample only when > 0
};

struct AdaptiveFrame {
  bool ok = false;
  std::string message;
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  Eigen::Vector3d e1 = Eigen::Vector3d::UnitX();
  Eigen::Vector3d e2 = Eigen::Vector3d::UnitY();
  Eigen::Vector3d e3_normal = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d pca_e1 = Eigen::Vector3d::UnitX();
  Eigen::Vector3d pca_e2 = Eigen::Vector3d::UnitY();
  Eigen::Vector3d pca_e3 = Eigen::Vector3d::UnitZ();
  Eigen::Vector2d center_uv = Eigen::Vector2d::Zero();
  std::vector<double> inner_profile;  // metres per angle bin
  std::vector<double> outer_profile;
  int32_t num_points = 0;  // points used; set on success only
};

namespace detail {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

// Unit vector, or the vector itself when it is too short to normalise.
inline Eigen::Vector3d NormalisedOrSelf(const Eigen::Vector3d& v) {
  const double norm = v.norm();
  return norm < 1e-12 ? v : Eigen::Vector3d(v / norm);
}

// Means of the points per occupied cubic cell, in ascending (x, y, z) cell order.
inline std::vector<Eigen::Vector3d> CellMeans(const std::vector<Eigen::Vector3d>& points,
                                              double cell) {
  using Key = std::tuple<int64_t, int64_t, int64_t>;
  std::map<Key, std::pair<Eigen::Vector3d, int64_t>> cells;
  for (const auto& p : points) {
    const Key key{static_cast<int64_t>(std::floor(p.x() / cell)),
                  static_cast<int64_t>(std::floor(p.y() / cell)),
                  static_cast<int64_t>(std::floor(p.z() / cell))};
    auto& [sum, count] = cells.try_emplace(key, Eigen::Vector3d::Zero(), 0).first->second;
    sum += p;
    ++count;
  }
  std::vector<Eigen::Vector3d> means;
  means.reserve(cells.size());
  for (const auto& [key, entry] : cells) means.push_back(entry.first / double(entry.second));
  return means;
}

// Angular distance brought into (-pi, pi].
inline double WrapAngle(double d) {
  while (d > kPi) d -= kTwoPi;
  while (d <= -kPi) d += kTwoPi;
  return d;
}

// profile_percentile of the values as if sorted, by selection (the order of
// `values` changes); needs at least one value.
inline double SelectPercentile(std::vector<double>& values, double p) {
  if (values.size() == 1) return values[0];
  const double pos = p / 100.0 * double(values.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(pos));
  const auto hi = static_cast<size_t>(std::ceil(pos));
  std::nth_element(values.begin(), values.begin() + lo, values.end());
  const double at_lo = values[lo];
  const double at_hi = hi == lo ? at_lo : *std::min_element(values.begin() + lo + 1, values.end());
  return at_lo + (pos - double(lo)) * (at_hi - at_lo);
}

// Plane axes from the principal axes: e1 is the arm base x axis (or y axis)
// projected into the plane, e2 never points against the base y axis.
inline void SetPlaneAxes(AdaptiveFrame& f, int32_t axis_mode) {
  if (axis_mode != 0) {
    f.e1 = f.pca_e1;
    f.e2 = f.pca_e2;
    f.e3_normal = f.pca_e3;
    return;
  }
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
  const Eigen::Vector3d y = Eigen::Vector3d::UnitY();
  f.e3_normal = NormalisedOrSelf(f.pca_e3);
  Eigen::Vector3d e1 = x - x.dot(f.e3_normal) * f.e3_normal;
  if (e1.norm() < 1e-9) e1 = y - y.dot(f.e3_normal) * f.e3_normal;
  f.e1 = NormalisedOrSelf(e1);
  f.e2 = NormalisedOrSelf(f.e3_normal.cross(f.e1));
  const Eigen::Vector3d y_in_plane = y - y.dot(f.e3_normal) * f.e3_normal;
  if (y_in_plane.norm() > 1e-9 && f.e2.dot(y_in_plane) < 0.0) {
    f.e2 = -f.e2;
    f.e3_normal = -f.e3_normal;
  }
}

}  // namespace detail

// Linear percentile `p` (0..100) of ascending values; needs at least one value.
inline double profile_percentile(const std::vector<double>& sorted, double p) {
  if (sorted.size() == 1) return sorted[0];
  const double pos = p / 100.0 * double(sorted.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(pos));
  const auto hi = static_cast<size_t>(std::ceil(pos));
  return sorted[lo] + (pos - double(lo)) * (sorted[hi] - sorted[lo]);
}

// The profile with its empty (NaN) bins bridged linearly between the nearest
// filled bins, across the seam at bin 0. Empty when no bin has a value.
inline std::vector<double> fill_profile_gaps(const std::vector<double>& profile) {
  const int m = static_cast<int>(profile.size());
  std::vector<int> valid;
  for (int k = 0; k < m; ++k) {
    if (!std::isnan(profile[static_cast<size_t>(k)])) valid.push_back(k);
  }
  if (valid.empty()) return {};
  if (valid.size() == 1) return std::vector<double>(profile.size(), profile[valid[0]]);

  // Samples on a line three turns long, so every bin lies between two of them.
  std::vector<double> pos;
  std::vector<double> val;
  for (const int offset : {-m, 0, m}) {
    for (const int k : valid) {
      pos.push_back(double(offset + k));
      val.push_back(profile[static_cast<size_t>(k)]);
    }
  }
  std::vector<double> out(profile.size());
  for (int i = 0; i < m; ++i) {
    const double x = i;
    if (x <= pos.front()) {
      out[i] = val.front();
    } else if (x >= pos.back()) {
      out[i] = val.back();
    } else {
      const size_t hi =
          static_cast<size_t>(std::upper_bound(pos.begin(), pos.end(), x) - pos.begin());
      const size_t lo = hi - 1;
      out[i] = val[lo] + (x - pos[lo]) / (pos[hi] - pos[lo]) * (val[hi] - val[lo]);
    }
  }
  return out;
}

// Circular moving average of width `window` bins (an even width grows by
// one); a window below 2 or an empty profile leaves the profile unchanged.
inline std::vector<double> smooth_profile(const std::vector<double>& values, int32_t window) {
  if (values.empty() || window < 2) return values;
  const int w = window % 2 == 0 ? window + 1 : window;
  const int h = w / 2;
  const int m = static_cast<int>(values.size());
  std::vector<double> out(values.size());
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int j = -h; j <= h; ++j) sum += values[static_cast<size_t>(((i + j) % m + m) % m)];
    out[static_cast<size_t>(i)] = sum / w;
  }
  return out;
}

// Inner and outer radius per angle bin about (cu, cv) from the plane
// coordinates u, v; each profile is gap-filled and smoothed, and empty when no
// bin holds `min_points_per_bin` radii.
inline void compute_radius_profiles(const std::vector<double>& u, const std::vector<double>& v,
                                    const AdaptiveFrameSettings& settings,
                                    std::vector<double>& inner, std::vector<double>& outer,
                                    double cu, double cv) {
  const int bins = settings.angle_bins;
  const size_t n = std::min(u.size(), v.size());
  std::vector<double> angle(n);
  std::vector<double> radius(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = u[i] - cu;
    const double y = v[i] - cv;
    double a = std::atan2(y, x);
    if (a < 0.0) a += detail::kTwoPi;
    angle[i] = a;
    radius[i] = std::sqrt(x * x + y * y);
  }
  const double half = settings.bin_window_deg * detail::kPi / 180.0 * 0.5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> raw_inner(static_cast<size_t>(std::max(bins, 0)), nan);
  std::vector<double> raw_outer(raw_inner.size(), nan);

  // A point counts for every bin within `half` of its angle. Only the bins
  // near it are tested (the test itself is the full one), which gives the
  // same bins as scanning every point for every bin.
  std::vector<std::vector<double>> members(raw_inner.size());
  if (bins > 0) {
    const double bin_width = detail::kTwoPi / bins;
    const int reach = std::min(bins, static_cast<int>(std::ceil(half / bin_width)) + 1);
    for (auto& m : members) m.reserve(n * static_cast<size_t>(2 * reach + 1) / bins + 1);
    std::vector<double> theta(static_cast<size_t>(bins));
    for (int b = 0; b < bins; ++b) theta[b] = detail::kTwoPi * b / bins;
    const bool all_bins = reach * 2 + 1 >= bins;
    for (size_t i = 0; i < n; ++i) {
      const int centre_bin = static_cast<int>(std::lround(angle[i] / bin_width));
      const int first = all_bins ? 0 : centre_bin - reach;
      const int last = all_bins ? bins - 1 : centre_bin + reach;
      for (int c = first; c <= last; ++c) {
        const int b = c < 0 ? c + bins : (c >= bins ? c - bins : c);
        if (std::abs(detail::WrapAngle(angle[i] - theta[b])) <= half) {
          members[b].push_back(radius[i]);
        }
      }
    }
  }
  for (size_t b = 0; b < members.size(); ++b) {
    auto& radii = members[b];
    if (static_cast<int64_t>(radii.size()) < settings.min_points_per_bin || radii.empty()) continue;
    raw_inner[b] = detail::SelectPercentile(radii, settings.inner_percentile);
    raw_outer[b] = detail::SelectPercentile(radii, settings.outer_percentile);
  }

  inner = smooth_profile(fill_profile_gaps(raw_inner), settings.smooth_window);
  outer = smooth_profile(fill_profile_gaps(raw_outer), settings.smooth_window);
}

// The outline frame of a part cloud. Fails (ok false, message set, WARN
// logged) with fewer than 8 points after the optional downsample, or when no
// angle bin holds enough points.
inline AdaptiveFrame build(const std::vector<Eigen::Vector3d>& points,
                           const AdaptiveFrameSettings& settings = AdaptiveFrameSettings()) {
  AdaptiveFrame f;
  const std::vector<Eigen::Vector3d> cell_means =
      settings.voxel_size > 0.0 ? detail::CellMeans(points, settings.voxel_size)
                                : std::vector<Eigen::Vector3d>();
  const std::vector<Eigen::Vector3d>& used = settings.voxel_size > 0.0 ? cell_means : points;
  const auto n = static_cast<int32_t>(used.size());
  if (n <= 7) {
    f.message = "点数不足(<8), 无法构建自适应帧";
    LOG_WARN_FMT("自适应帧构建失败: {} (n={})", f.message, n);
    return f;
  }

  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const auto& p : used) sum += p;
  f.center = sum / double(n);
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const auto& p : used) {
    const Eigen::Vector3d d = p - f.center;
    cov += d * d.transpose();
  }
  cov /= double(n - 1);

  // The general (iterative) solver; eigenvalues ascend.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
  f.pca_e1 = detail::NormalisedOrSelf(solver.eigenvectors().col(2));
  f.pca_e2 = detail::NormalisedOrSelf(solver.eigenvectors().col(1));
  f.pca_e3 = detail::NormalisedOrSelf(f.pca_e1.cross(f.pca_e2));
  f.pca_e2 = detail::NormalisedOrSelf(f.pca_e3.cross(f.pca_e1));
  detail::SetPlaneAxes(f, settings.axis_mode);

  std::vector<double> u(used.size());
  std::vector<double> v(used.size());
  for (size_t i = 0; i < used.size(); ++i) {
    const Eigen::Vector3d d = used[i] - f.center;
    u[i] = d.dot(f.e1);
    v[i] = d.dot(f.e2);
  }
  if (settings.center_mode == 1) {
    const auto [u_min, u_max] = std::minmax_element(u.begin(), u.end());
    const auto [v_min, v_max] = std::minmax_element(v.begin(), v.end());
    f.center_uv = {(*u_min + *u_max) / 2.0, (*v_min + *v_max) / 2.0};
  } else {
    double su = 0.0;
    double sv = 0.0;
    for (size_t i = 0; i < u.size(); ++i) {
      su += u[i];
      sv += v[i];
    }
    f.center_uv = {su / double(n), sv / double(n)};
  }

  compute_radius_profiles(u, v, settings, f.inner_profile, f.outer_profile, f.center_uv.x(),
                          f.center_uv.y());
  if (f.inner_profile.empty() || f.outer_profile.empty()) {
    f.message = "所有角箱为空, 无法估计轮廓";
    LOG_WARN_FMT("自适应帧构建失败: {}", f.message);
    return f;
  }
  f.ok = true;
  f.num_points = n;
  return f;
}

// The point at angle phi (radians, any turn) between the inner (ratio 0) and
// the outer (ratio 1) profile of a built frame.
inline Eigen::Vector3d place_target(const AdaptiveFrame& frame, double phi, double between_ratio) {
  const auto m = static_cast<long>(frame.inner_profile.size());
  if (m == 0 || frame.outer_profile.size() != frame.inner_profile.size()) return frame.center;
  long idx = std::lround(phi / detail::kTwoPi * double(m));
  idx = ((idx % m) + m) % m;
  const double inner = frame.inner_profile[static_cast<size_t>(idx)];
  const double outer = frame.outer_profile[static_cast<size_t>(idx)];
  const double r = inner + between_ratio * (outer - inner);
  const double a = frame.center_uv.x() + r * std::cos(phi);
  const double b = frame.center_uv.y() + r * std::sin(phi);
  return frame.center + a * frame.e1 + b * frame.e2;
}

}  // namespace nuvexia::perception::adaptive
