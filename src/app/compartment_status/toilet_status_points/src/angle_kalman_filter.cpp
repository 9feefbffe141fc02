#include "toilet_status_points/angle_kalman_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logger/logger.h"

namespace nuvexia::perception {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

void AngleKalmanFilter::Reset() {
  initialized = false;
  last_time = 0.0;
  x.setZero();
  P.setIdentity();
  track_state = UNINITIALIZED;
  streak_active = false;
  streak_start = 0.0;
  last_obs_time = 0.0;
  last_use = MeasurementUse::kNone;
}

void AngleKalmanFilter::Initialize(double z, double t) {
  initialized = true;
  last_time = t;
  x << z, 0.0;
  P << 9.0, 0.0, 0.0, 100.0;
}

std::string AngleKalmanFilter::StateToStr(TrackState state) {
  switch (state) {
    case UNINITIALIZED:
      return "UNINITIALIZED";
    case NEW:
      return "NEW";
    case STABLE:
      return "STABLE";
    case PREDICT:
      return "PREDICT";
    case DIED:
      return "DIED";
  }
  return "UNKNOWN";
}

void AngleKalmanFilter::Predict(double dt) {
  Eigen::Matrix2d F;
  F << 1.0, dt, 0.0, 1.0;
  const double q2 = config.process_accel_noise_deg_s2 * config.process_accel_noise_deg_s2;
  Eigen::Matrix2d Q;
  Q << std::pow(dt, 4) / 4.0, std::pow(dt, 3) / 2.0, std::pow(dt, 3) / 2.0, dt * dt;
  x = F * x;
  P = F * P * F.transpose() + q2 * Q;
}

bool AngleKalmanFilter::WouldTakeIn(double z, double t) const {
  if (!initialized || track_state == DIED || !std::isfinite(z)) return false;
  if (!(t - last_obs_time <= config.max_predict_only_s)) return false;
  AngleKalmanFilter probe = *this;
  probe.Predict(StepLength(t));
  return config.mahal_threshold >= probe.MahalanobisOf(z);
}

double AngleKalmanFilter::InnovationVariance() const {
  return config.measure_noise_deg * config.measure_noise_deg + P(0, 0);
}

double AngleKalmanFilter::MahalanobisOf(double z) const {
  return std::abs(z - x(0)) / std::sqrt(std::max(InnovationVariance(), 1e-9));
}

double AngleKalmanFilter::GateDeg() const {
  return config.mahal_threshold * std::sqrt(std::max(InnovationVariance(), 1e-9));
}

void AngleKalmanFilter::Correct(double z) {
  const double S = InnovationVariance();
  if (S < 1e-9) return;
  const Eigen::Vector2d K(P(0, 0) / S, P(1, 0) / S);
  x += K * (z - x(0));
  Eigen::RowVector2d H(1.0, 0.0);
  P = (Eigen::Matrix2d::Identity() - K * H) * P;
}

void AngleKalmanFilter::UpdateTrackState(bool has_obs, double t) {
  const std::string old = GetStateStr();
  if (has_obs) {
    last_obs_time = t;
    if (!streak_active) {
      streak_active = true;
      streak_start = t;
    }
    const double streak = t - streak_start;
    if (config.stable_duration_s <= streak) {
      if (track_state != STABLE) {
        LOG_INFO("angle KF track: %s → STABLE (streak=%.2f s)", old.c_str(), streak);
      }
      track_state = STABLE;
    } else if (track_state == UNINITIALIZED || track_state == PREDICT || track_state == DIED) {
      LOG_INFO("angle KF track: %s → NEW", old.c_str());
      track_state = NEW;
    }
    return;
  }
  streak_active = false;
  if (track_state == UNINITIALIZED) return;
  const double gap = t - last_obs_time;
  if (config.died_duration_s <= gap) {
    if (track_state != DIED) {
      LOG_WARN("angle KF track: %s → DIED (no obs for %.2f s)", old.c_str(), gap);
      track_state = DIED;
    }
  } else if (track_state != PREDICT && initialized) {
    LOG_INFO("angle KF track: %s → PREDICT (no obs for %.3f s)", old.c_str(), gap);
    track_state = PREDICT;
  }
}

double AngleKalmanFilter::Reinitialize(double z, double t) {
  const bool after_died = track_state == DIED;
  Initialize(z, t);
  streak_active = false;
  last_obs_time = t;
  LOG_INFO("angle KF %s: obs=%.2f deg", after_died ? "re-init after DIED" : "init first obs", z);
  UpdateTrackState(true, t);
  last_use = MeasurementUse::kStartedTrack;
  return x(0);
}

double AngleKalmanFilter::StepLength(double t) const {
  const double dt = t - last_time;
  if (!std::isfinite(dt) || dt <= 0.0) return std::min(config.min_dt_s, config.max_dt_s);
  if (dt < config.min_dt_s) return config.min_dt_s;
  return std::min(dt, config.max_dt_s);
}

double AngleKalmanFilter::NoAcceptedMeasurement(double t) {
  UpdateTrackState(false, t);
  if (track_state == DIED) return kNaN;
  const double no_obs = t - last_obs_time;
  if (config.max_predict_only_s < no_obs) {
    LOG_WARN("angle KF: no obs for %.3f s > %.1f s, no output", no_obs, config.max_predict_only_s);
    return kNaN;
  }
  LOG_INFO("angle KF predict: no valid obs, no_obs=%.3f s, predicted=%.2f deg", no_obs, x(0));
  return x(0);
}

double AngleKalmanFilter::Update(double z, double t) {
  last_use = MeasurementUse::kNone;
  // An infinite value is no measurement either: it would poison the track.
  if (!initialized) {
    if (!std::isfinite(z)) {
      UpdateTrackState(false, t);
      return kNaN;
    }
    return Reinitialize(z, t);
  }
  if (track_state == DIED) {
    if (!std::isfinite(z)) {
      UpdateTrackState(false, t);
      return x(0);
    }
    return Reinitialize(z, t);
  }
  Predict(StepLength(t));
  last_time = t;
  if (std::isnan(z)) return NoAcceptedMeasurement(t);

  const double S = InnovationVariance();
  const double y = z - x(0);
  const double mahal = MahalanobisOf(z);
  if (config.mahal_threshold >= mahal) {
    const std::string before = GetStateStr();
    Correct(z);
    LOG_INFO("angle KF: raw=%.2f  filtered=%.2f  omega=%.2f deg/s  mahal=%.2f  state=%s", z, x(0),
             x(1), mahal, before.c_str());
    UpdateTrackState(true, t);
    last_use = MeasurementUse::kTakenIn;
    return x(0);
  }
  last_use = MeasurementUse::kRefused;
  LOG_WARN("angle KF: obs=%.2f rejected, mahal=%.2f > threshold=%.2f  (y=%.2f S=%.2f)  state=%s", z,
           mahal, config.mahal_threshold, y, S, GetStateStr().c_str());
  return NoAcceptedMeasurement(t);
}

}  // namespace nuvexia::perception
