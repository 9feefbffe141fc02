// The hinge-angle tracker: initialisation, maturity, the gate, prediction
// through gaps, death and re-initialisation.
#include "toilet_status_points/angle_kalman_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using nuvexia::perception::AngleKalmanFilter;
using nuvexia::perception::MeasurementUse;
using nuvexia::perception::TrackState;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A track fed 10 Hz measurements at a fixed angle from t = 0 to `until`.
AngleKalmanFilter Settled(double angle, double until) {
  AngleKalmanFilter kf;
  for (int i = 0; i * 0.1 <= until + 1e-9; ++i) kf.Update(angle, i * 0.1);
  return kf;
}

TEST(AngleKalmanFilter, FirstMeasurementPassesAndTheTrackMaturesAfterTheStableDuration) {
  AngleKalmanFilter kf;
  EXPECT_TRUE(std::isnan(kf.Update(kNaN, 0.0)));
  EXPECT_EQ(kf.track_state, nuvexia::perception::UNINITIALIZED);
  EXPECT_EQ(kf.Update(12.5, 1.0), 12.5);
  EXPECT_EQ(kf.track_state, nuvexia::perception::NEW);
  EXPECT_EQ(kf.last_use, MeasurementUse::kStartedTrack);
  for (int i = 1; i < 10; ++i) {
    kf.Update(12.5, 1.0 + 0.1 * i);
    EXPECT_EQ(kf.track_state, nuvexia::perception::NEW) << i;
  }
  kf.Update(12.5, 2.0);
  EXPECT_EQ(kf.track_state, nuvexia::perception::STABLE);
  EXPECT_EQ(kf.GetStateStr(), "STABLE");

  AngleKalmanFilter instant;
  instant.config.stable_duration_s = 0.0;
  instant.Update(3.0, 1.0);
  EXPECT_EQ(instant.track_state, nuvexia::perception::STABLE);
}

TEST(AngleKalmanFilter, PredictionStepIsClampedToTheConfiguredRange) {
  struct Case {
    double dt;
    double step;
  };
  const Case cases[] = {{0.0, 0.005}, {-1.0, 0.005}, {0.001, 0.005}, {0.1, 0.1}, {2.0, 0.3}};
  for (const auto& c : cases) {
    AngleKalmanFilter kf;
    kf.Update(0.0, 10.0);
    kf.x(1) = 100.0;                           // deg/s: the predicted angle shows the step length
    kf.P = Eigen::Matrix2d::Identity() * 1e6;  // the measurement has no say
    kf.config.measure_noise_deg = 1e6;
    kf.Update(0.0, 10.0 + c.dt);
    EXPECT_NEAR(kf.x(0), 100.0 * c.step, 1e-3) << "dt " << c.dt;
  }
}

TEST(AngleKalmanFilter, OutlierIsRejectedAndTheTrackPredictsThenDiesAndRestarts) {
  AngleKalmanFilter kf = Settled(30.0, 2.0);
  ASSERT_EQ(kf.track_state, nuvexia::perception::STABLE);
  EXPECT_EQ(kf.last_use, MeasurementUse::kTakenIn);
  const double predicted = kf.Update(50.0, 2.1);  // 20 degrees off with r = 3
  EXPECT_EQ(kf.track_state, nuvexia::perception::PREDICT);
  EXPECT_EQ(kf.last_use, MeasurementUse::kRefused);
  EXPECT_NEAR(predicted, 30.0, 0.5);
  EXPECT_NEAR(kf.Update(kNaN, 2.5), 30.0, 0.5);  // last accepted 0.5 s ago: still output
  EXPECT_EQ(kf.last_use, MeasurementUse::kNone);
  EXPECT_TRUE(std::isnan(kf.Update(kNaN, 2.6)));  // 0.6 s: no output
  EXPECT_EQ(kf.track_state, nuvexia::perception::PREDICT);
  EXPECT_TRUE(std::isnan(kf.Update(kNaN, 3.0)));  // 1.0 s: died
  EXPECT_EQ(kf.track_state, nuvexia::perception::DIED);
  // Re-initialised at the measurement, which NEW does not show taken in: it
  // has not yet agreed with anything.
  EXPECT_EQ(kf.Update(70.0, 3.1), 70.0);
  EXPECT_EQ(kf.track_state, nuvexia::perception::NEW);
  EXPECT_EQ(kf.last_use, MeasurementUse::kStartedTrack);
  kf.Update(70.5, 3.2);
  EXPECT_EQ(kf.last_use, MeasurementUse::kTakenIn);
  // A broken streak must run a full stable duration again.
  for (int i = 2; i <= 9; ++i) kf.Update(70.0, 3.1 + 0.1 * i);
  EXPECT_EQ(kf.track_state, nuvexia::perception::NEW);
  kf.Update(70.0, 4.15);
  EXPECT_EQ(kf.track_state, nuvexia::perception::STABLE);
}

// The gate about the tracked angle: the measurement noise's width times the
// threshold when the track is certain, wider while it only predicts.
TEST(AngleKalmanFilter, GateWidensWhileTheTrackOnlyPredicts) {
  AngleKalmanFilter kf = Settled(30.0, 2.0);
  const double settled = kf.GateDeg();
  EXPECT_GE(settled, kf.config.mahal_threshold * kf.config.measure_noise_deg);
  kf.Update(kNaN, 2.2);
  EXPECT_GT(kf.GateDeg(), settled);
  kf.P.setZero();
  EXPECT_DOUBLE_EQ(kf.GateDeg(), kf.config.mahal_threshold * kf.config.measure_noise_deg);
}

TEST(AngleKalmanFilter, DegenerateCovarianceKeepsTheStateAndNonFiniteInputIsNoMeasurement) {
  AngleKalmanFilter kf;
  kf.config.measure_noise_deg = 0.0;
  kf.Update(10.0, 1.0);
  kf.P.setZero();
  kf.config.process_accel_noise_deg_s2 = 0.0;
  kf.Update(10.0 + 1e-6, 1.1);  // gate divides by sqrt(1e-9): accepted
  EXPECT_EQ(kf.x(0), 10.0);
  EXPECT_TRUE(kf.P.isZero());

  AngleKalmanFilter fresh;
  EXPECT_TRUE(std::isnan(fresh.Update(INFINITY, 1.0)));
  EXPECT_FALSE(fresh.initialized);
  EXPECT_EQ(AngleKalmanFilter::StateToStr(static_cast<TrackState>(9)), "UNKNOWN");
}

// Whether a reading would be taken in, asked without taking it: only by a
// live track, within its gate about the angle predicted for the stamp.
TEST(AngleKalmanFilter, WouldTakeInAsksTheGateOfALiveTrackAndChangesNothing) {
  EXPECT_FALSE(AngleKalmanFilter().WouldTakeIn(10.0, 1.0)) << "no track";
  const AngleKalmanFilter kf = Settled(40.0, 2.0);
  EXPECT_TRUE(kf.WouldTakeIn(41.0, 2.1));
  EXPECT_FALSE(kf.WouldTakeIn(60.0, 2.1)) << "outside the gate";
  EXPECT_FALSE(kf.WouldTakeIn(kNaN, 2.1));
  // No measurement for longer than the track still answers.
  EXPECT_FALSE(kf.WouldTakeIn(40.0, 2.0 + kf.config.max_predict_only_s + 0.1));
  AngleKalmanFilter probe = kf;
  probe.WouldTakeIn(41.0, 2.1);
  EXPECT_EQ(probe.x, kf.x);
  EXPECT_EQ(probe.P, kf.P);
  EXPECT_EQ(probe.last_time, kf.last_time);
  EXPECT_EQ(probe.track_state, kf.track_state);
  // A track that died takes nothing in: the next reading starts a new one.
  AngleKalmanFilter died = kf;
  died.Update(kNaN, 3.5);
  ASSERT_EQ(died.track_state, nuvexia::perception::DIED);
  EXPECT_FALSE(died.WouldTakeIn(40.0, 3.6));
}

}  // namespace
