// A localiser over the synthetic compartment: a data set on disk, a
// configuration for the scripted engine, a camera at a known pose and its view.
#pragma once

#include <Eigen/Geometry>
#include <opencv2/core/eigen.hpp>
#include <string>

#include "dedode/dedode_inference.h"
#include "fixture_compartment/compartment.h"
#include "fixture_compartment/scripted_engine.h"
#include "fixture_keypoint_dataset/keypoint_dataset.h"

namespace dedode_test {

namespace fc = fixture_compartment;
using nuvexia::perception::dedode::DedodeInferenceConfig;
using nuvexia::perception::dedode::DedodeLoc;

inline Eigen::Matrix4f PoseOf(const fixture_scene::Camera& camera) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.block<3, 3>(0, 0) = camera.q.normalized().toRotationMatrix().cast<float>();
  m.block<3, 1>(0, 3) = camera.t.cast<float>();
  return m;
}

inline Eigen::Isometry3d IsometryOf(const fixture_scene::Camera& camera) {
  return Eigen::Translation3d(camera.t) * camera.q.normalized();
}

// Rotation angle (degrees) and translation distance (metres) between poses.
struct PoseGap {
  double metres;
  double degrees;
};
inline PoseGap Gap(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
  const Eigen::AngleAxisd d(a.linear().transpose() * b.linear());
  return {(a.translation() - b.translation()).norm(), std::abs(d.angle()) * 180.0 / M_PI};
}

struct CompartmentScene {
  fc::Compartment compartment = fc::StandardCompartment();
  fc::MapPoints map = fc::SampleMapPoints(compartment, 1500);
  fixture_scene::Camera camera = fc::CompartmentCamera({0.0, 0.1, 0.9}, {1.2, -0.05, 0.2});
  std::vector<double> distortion;
  fc::View view;

  explicit CompartmentScene(bool distorted = false) {
    if (distorted) distortion = fc::MildDistortion();
    view = fc::Render(compartment, camera, distortion);
  }
  // Scripts the engine with what a detector sees in the view.
  fc::Observation Script(const fc::ObserveOptions& options = {}) const {
    fc::Observation o = fc::Observe(map, camera, distortion, view, options);
    fc::ScriptObservation(map, o, camera.width, camera.height);
    return o;
  }
  nuvexia::perception::dedode::CameraInfoData CameraInfo() const {
    nuvexia::perception::dedode::CameraInfoData c;
    cv::Mat(camera.K()).convertTo(c.K, CV_32F);
    for (double d : distortion) c.D.push_back(static_cast<float>(d));
    return c;
  }
  // Writes the data set of the compartment as <root>/<uuid>/mapping_data/<map_type>.
  void WriteDataSet(const std::string& root, const std::string& uuid,
                    const std::string& map_type) const {
    fixture::WriteKeypointDataSet(fixture::MappingDataFolder(root, uuid, map_type),
                                  fc::DataSetOf(compartment, map));
  }
};

// Settings under which the scripted scene localises well.
inline DedodeInferenceConfig RigConfig(const std::string& root, bool gpu_match) {
  DedodeInferenceConfig c;
  c.detect_config = fc::ScriptedConfig("detect");
  c.description_config = fc::ScriptedConfig("description");
  c.match_config = fc::ScriptedConfig("match");
  c.toilet_data_path = root;
  c.cloud_interp = 8;
  c.max_depth = 3.0f;
  c.dual_softmax_inv_temp = 20.0f;
  c.dual_softmax_threshold = 0.1f;  // the filler keypoints never reach it
  c.use_gpu_match = gpu_match;
  c.opt_thread_num = 2;
  // Bounded by iterations, not by time, so a slow or loaded machine gives
  // the same result.
  c.max_pose_opt_it = 50;
  c.max_opt_time_second = 120.0f;
  c.record_input = false;
  return c;
}

}  // namespace dedode_test
