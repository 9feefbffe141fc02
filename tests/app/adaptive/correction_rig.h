// A correction request road without DDS: a compartment tree with close
// trajectories, images served by topic, a camera pose, a fake detector whose
// lid (label 0) and seat (label 2) are flat rings, and a grasp script port.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <fmt/format.h>

#include "adaptive_correction.h"
#include "fixture_compartment_tree/compartment_tree.h"

namespace adaptive_test {

// Points of a flat ring around `centre` in the plane z = centre.z, radii
// 0.15 .. 0.25 m, on a polar grid.
inline std::vector<Eigen::Vector3d> Ring(const Eigen::Vector3d& centre, int count) {
  std::vector<Eigen::Vector3d> points;
  const int rings = 10;
  for (int i = 0; i < count; ++i) {
    const double r = 0.15 + 0.1 * (i % rings) / (rings - 1.0);
    const double a = 2.0 * 3.141592653589793 * (i / rings) / (count / rings);
    points.push_back(centre + Eigen::Vector3d(r * std::cos(a), r * std::sin(a), 0.0));
  }
  return points;
}

class FakeDetector : public nuvexia::perception::AdaptiveDetector {
 public:
  bool Detect(const nuvexia::perception::AdaptiveImages& images, const Eigen::Quaterniond&,
              const Eigen::Vector3d&, const cv::Matx33d&,
              nuvexia::perception::AdaptiveDetection& detection) override {
    ++calls;
    if (throws) throw std::runtime_error("Mask and depth size mismatch.");
    if (!succeeds) return false;
    detection = result;
    (void)images;
    return true;
  }
  nuvexia::perception::AdaptiveDetection result;
  bool succeeds = true;
  bool throws = false;
  int calls = 0;
};

inline std::string PoseYaml(const std::string& task, double qw = 1.0) {
  return fmt::format(
      "task_name: {}\npose: {{x: 0.0, y: 0.0, z: 0.0, qw: {}, qx: 0.0, qy: 0.0, qz: 0.0}}\n", task,
      qw);
}

inline std::string TrajectoryText(const Eigen::Vector3d& start) {
  return fmt::format(
      "pose_info:\n  - index: 0\n    end_pose: [{0}, {1}, {2}, 0, 0, 0, 1]\n"
      "extra:\n  grasp_source_metadata:\n    position: [{0}, {1}, {2}]\n    angle_deg: 90.0\n"
      "    inner_radius: 0.15\n    outer_radius: 0.25\n  grasp_candidate_count: 4\n",
      start.x(), start.y(), start.z());
}

struct CorrectionRig {
  fixture_compartment_tree::CompartmentTree tree;
  nuvexia::perception::AdaptiveSettings settings;
  FakeDetector detector;
  // A detector to use instead of the fake one (not owned).
  nuvexia::perception::AdaptiveDetector* real_detector = nullptr;
  std::map<std::string, nuvexia::perception::ImageMsgPtr> images;  // by topic
  bool pose_ok = true;
  Eigen::Quaterniond q_camera{0.0, 1.0, 0.0, 0.0};  // looking down from above
  Eigen::Vector3d t_camera{0.6, 0.0, 1.0};
  // Grasp script port; by default the script fails and the own placement runs.
  std::function<bool(Eigen::Vector3d&)> script = [](Eigen::Vector3d&) { return false; };
  int recordings = 0;
  int image_waits = 0;
  int script_calls = 0;
  Eigen::Vector3d lid_start{0.6, 0.2, 0.4};
  Eigen::Vector3d seat_start{0.6, 0.15, 0.35};

  CorrectionRig() {
    settings.color_topic = "/camera/color/image_raw";
    settings.depth_topic = "/camera/depth/image_raw";
    settings.toilet_info_root = tree.root().string();
    settings.script_path = "/nonexistent/script.py";
    settings.record_root = tree.base() / "records";
    settings.save_raw = false;
    settings.save_visualization = false;
    settings.dry_run = false;
    auto info = std::make_shared<sensor_msgs::msg::CameraInfo>();
    info->header.frame_id = "camera_color";
    info->width = 64;
    info->height = 48;
    info->k = {50, 0, 32, 0, 50, 24, 0, 0, 1};
    settings.color_camera_infos["camera_color"] = info;

    SetImages(cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 150)),
              cv::Mat(48, 64, CV_16UC1, cv::Scalar(600)));
    detector.result.point_lists.resize(4);
    detector.result.point_lists[0].push_back({0, Ring({0.6, 0.0, 0.45}, 2000)});
    detector.result.point_lists[2].push_back({2, Ring({0.6, 0.0, 0.40}, 2000)});
    detector.result.label_masks[0] = cv::Mat(48, 64, CV_8UC1, cv::Scalar(255));

    tree.WriteTrajectoryA("c01", "cover_open/close_lid", "task_close_lid-hook-3",
                          TrajectoryText(lid_start));
    tree.WriteTrajectoryA("c01", "open/close_seat", "task_close_seat-hook-3",
                          TrajectoryText(seat_start));
  }

  void SetImages(const cv::Mat& color, const cv::Mat& depth,
                 const std::string& color_frame = "camera_color",
                 const std::string& depth_frame = "camera_color") {
    std_msgs::msg::Header header;
    header.frame_id = color_frame;
    images[settings.color_topic] = cv_bridge::CvImage(header, "bgr8", color).toImageMsg();
    header.frame_id = depth_frame;
    images[settings.depth_topic] = cv_bridge::CvImage(header, "16UC1", depth).toImageMsg();
  }

  nuvexia::perception::AdaptivePorts Ports() {
    nuvexia::perception::AdaptivePorts ports;
    ports.start_recording = [this](const std::string&, const std::string&) { ++recordings; };
    ports.wait_image = [this](const std::string& topic, int) {
      ++image_waits;
      const auto it = images.find(topic);
      return it == images.end() ? nullptr : it->second;
    };
    ports.camera_pose = [this](Eigen::Quaterniond& q, Eigen::Vector3d& t) {
      if (!pose_ok) return false;
      q = q_camera;
      t = t_camera;
      return true;
    };
    ports.detector = real_detector ? real_detector : &detector;
    ports.grasp_script = [this](const std::filesystem::path&, const std::vector<Eigen::Vector3d>&,
                                const std::string&, const std::string&, Eigen::Vector3d& target,
                                double, double) {
      ++script_calls;
      return script(target);
    };
    return ports;
  }

  nuvexia::perception::AdaptiveAnswer Run(const std::string& task_type, int phi = 90,
                                          const std::string& toilet_id = "c01", int path_id = 3) {
    nuvexia::perception::AdaptiveRequest request;
    request.toilet_id = toilet_id;
    request.task_type = task_type;
    request.path_id = path_id;
    request.endpose_index = phi;
    return nuvexia::perception::CorrectArmPose(request, settings, Ports());
  }
};

}  // namespace adaptive_test
