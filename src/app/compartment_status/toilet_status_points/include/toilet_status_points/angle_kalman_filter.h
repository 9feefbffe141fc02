// Tracker of the measured hinge angle: a constant-rate Kalman filter (angle
// in degrees, rate in degrees per second) with a Mahalanobis gate and a track
// state that says when its output can be trusted. Times are the caller's
// stamps in seconds. A missing measurement is NaN. No locks.
#pragma once

#include <cstdint>
#include <string>

#include <Eigen/Core>

namespace nuvexia::perception {

enum TrackState : int32_t { UNINITIALIZED = 0, NEW = 1, STABLE = 2, PREDICT = 3, DIED = 4 };

// What the last Update did with its measurement. Only a measurement taken in
// through the gate agrees with the track; the one that starts a track (the
// first, or the first after DIED) has nothing to agree with yet.
enum class MeasurementUse : int32_t { kNone = 0, kTakenIn = 1, kRefused = 2, kStartedTrack = 3 };

class AngleKalmanFilter {
 public:
  struct Config {
    double process_accel_noise_deg_s2 = 25.0;
    double measure_noise_deg = 3.0;
    double min_dt_s = 0.005;
    double max_dt_s = 0.3;
    double max_predict_only_s = 0.5;
    double stable_duration_s = 1.0;
    double died_duration_s = 1.0;
    double mahal_threshold = 3.0;
  };

  AngleKalmanFilter() { Reset(); }

  void SetConfig(const Config& c) { config = c; }
  // Forgets the track; the configuration stays.
  void Reset();
  void Initialize(double z, double t);
  static std::string StateToStr(TrackState state);
  std::string GetStateStr() const { return StateToStr(track_state); }

  void Predict(double dt);
  void Correct(double z);
  void UpdateTrackState(bool has_obs, double t);
  // One step: z the measured angle (NaN when missing) at stamp t. Returns the
  // filtered or predicted angle, or NaN when there is none to give. Mature
  // only when track_state is STABLE or PREDICT afterwards.
  double Update(double z, double t);
  // Whether Update(z, t) would take `z` in through the gate of a live track:
  // the track holds an angle it still answers at `t` (not DIED, its last
  // measurement at most max_predict_only_s before), and `z` lies within the
  // gate about the angle predicted for `t`. Changes nothing, logs nothing.
  bool WouldTakeIn(double z, double t) const;
  // Half-width (degrees) of the gate about the current angle: a measurement
  // farther from x(0) than this is rejected (mahal_threshold standard
  // deviations of the innovation).
  double GateDeg() const;

  Config config;
  bool initialized = false;
  double last_time = 0.0;
  Eigen::Vector2d x = Eigen::Vector2d::Zero();
  Eigen::Matrix2d P = Eigen::Matrix2d::Identity();
  TrackState track_state = UNINITIALIZED;
  bool streak_active = false;
  double streak_start = 0.0;
  double last_obs_time = 0.0;
  MeasurementUse last_use = MeasurementUse::kNone;

 private:
  double Reinitialize(double z, double t);
  double NoAcceptedMeasurement(double t);
  double StepLength(double t) const;
  // Innovation variance of a measurement at the current state, and the
  // measurement's distance from x(0) in its standard deviations.
  double InnovationVariance() const;
  double MahalanobisOf(double z) const;
};

}  // namespace nuvexia::perception
