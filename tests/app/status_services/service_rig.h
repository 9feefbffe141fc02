// A fake world for the status handler cores: images per topic, camera
// information, the camera pose, a recording flow trace and a compartment
// tree with one compartment "t1".
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include "bowlmask/bowlmask_data.h"
#include "fixture_compartment_tree/compartment_tree.h"
#include "fixture_compartment_tree/tree_texts.h"
#include "status_service_ports.h"

namespace status_test {

namespace np = nuvexia::perception;
namespace bd = nuvexia::perception::bowlmask_data;

inline const std::string kColorTopic = "/cam/color/image_raw";
inline const std::string kDepthTopic = "/cam/depth/image_raw";
inline const std::string kFrame = "cam_color_optical_frame";

inline sensor_msgs::msg::Image ImageMessage(const cv::Mat& image, const std::string& encoding,
                                            const std::string& frame) {
  std_msgs::msg::Header header;
  header.frame_id = frame;
  sensor_msgs::msg::Image message;
  cv_bridge::CvImage(header, encoding, image).toImageMsg(message);
  return message;
}

inline std::shared_ptr<sensor_msgs::msg::CameraInfo> CameraInfo(const cv::Matx33d& K, int width,
                                                                int height,
                                                                const std::string& frame) {
  auto info = std::make_shared<sensor_msgs::msg::CameraInfo>();
  info->header.frame_id = frame;
  info->width = width;
  info->height = height;
  for (int i = 0; i < 9; ++i) info->k[i] = K.val[i];
  return info;
}

// "flow:step:1" / "flow:step:0" per trace, "reset:flow" and "check:flow".
class FlowRecorder {
 public:
  np::FlowPort Port() {
    np::FlowPort port;
    port.reset = [this](const std::string& flow) { events.push_back("reset:" + flow); };
    port.trace = [this](const std::string&, const std::string& step, bool ok) {
      events.push_back(step + (ok ? ":1" : ":0"));
    };
    port.check = [this](const std::string& flow) { events.push_back("check:" + flow); };
    return port;
  }
  std::vector<std::string> events;
};

class FakeWorld {
 public:
  FakeWorld() {
    tree.WritePoseInfo("t1", "cover_open", fixture_compartment_tree::FullPoseInfoText(1.0));
    settings.color_topic = kColorTopic;
    settings.depth_topic = kDepthTopic;
    settings.toilet_info_root = tree.root().string();
    settings.record = false;
    settings.record_base = (tree.base() / "records").string();
    PublishSmallPair(kFrame, kFrame);
    infos[kFrame] = CameraInfo(cv::Matx33d(500, 0, 4, 0, 500, 3, 0, 0, 1), 8, 6, kFrame);
  }

  // One colour and one depth image of 8 x 6 pixels waiting on the topics.
  void PublishSmallPair(const std::string& color_frame, const std::string& depth_frame) {
    images[kColorTopic] = {
        ImageMessage(cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 20, 30)), "bgr8", color_frame)};
    images[kDepthTopic] = {
        ImageMessage(cv::Mat(6, 8, CV_16UC1, cv::Scalar(900)), "16UC1", depth_frame)};
  }

  np::ToiletServicePorts Ports(np::ToiletDetectPort detect) {
    np::ToiletServicePorts ports;
    ports.wait_image = [this](const std::string& topic, sensor_msgs::msg::Image& out) {
      auto& queue = images[topic];
      if (queue.empty()) return false;
      out = queue.front();
      queue.pop_front();
      return true;
    };
    ports.camera_info =
        [this](const std::string& frame) -> std::shared_ptr<const sensor_msgs::msg::CameraInfo> {
      const auto it = infos.find(frame);
      return it == infos.end() ? nullptr : it->second;
    };
    ports.camera_pose = [this](Eigen::Quaterniond& q, Eigen::Vector3d& t) {
      if (!tf_ok) return false;
      q = camera_q;
      t = camera_t;
      return true;
    };
    ports.base_in_world = [this](Eigen::Quaterniond& q, Eigen::Vector3d& t) {
      if (!base_tf_ok) return false;
      q = base_q;
      t = base_t;
      return true;
    };
    ports.detect = std::move(detect);
    ports.flow = flow.Port();
    return ports;
  }

  // Record folders written below the record base (base/day/time).
  std::vector<std::filesystem::path> Records() const {
    std::vector<std::filesystem::path> out;
    const std::filesystem::path base = settings.record_base;
    if (!std::filesystem::exists(base)) return out;
    for (const auto& day : std::filesystem::directory_iterator(base)) {
      for (const auto& time : std::filesystem::directory_iterator(day.path())) {
        out.push_back(time.path());
      }
    }
    return out;
  }

  fixture_compartment_tree::CompartmentTree tree;
  np::ToiletServiceSettings settings;
  std::map<std::string, std::deque<sensor_msgs::msg::Image>> images;
  std::map<std::string, std::shared_ptr<sensor_msgs::msg::CameraInfo>> infos;
  bool tf_ok = true;
  Eigen::Quaterniond camera_q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d camera_t = Eigen::Vector3d(0.5, 0.0, 1.2);
  // The arm base in the world as the transform tree gives it.
  bool base_tf_ok = true;
  Eigen::Quaterniond base_q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d base_t = Eigen::Vector3d::Zero();
  FlowRecorder flow;
};

}  // namespace status_test
