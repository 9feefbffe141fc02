// A localisation service in the test process: the application on a node of
// its own, spun by an executor, the compartment's data under a data root, and
// a publisher of colour and depth images.
#pragma once

#include <yaml-cpp/yaml.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include "perception_app.h"
#include "pipeline_rig.h"

namespace loc_test {

namespace fs = std::filesystem;

// Folders made once per test program.
fs::path ConfigDir();
fs::path DataRoot();

class LocApp : public nuvexia::perception::PerceptionApp {
 public:
  using PerceptionApp::config_;
  using PerceptionApp::dedode_config_;
  using PerceptionApp::dedode_loc_;
  using PerceptionApp::loc_service_;
  explicit LocApp(const std::vector<rclcpp::Parameter>& params);
  std::shared_ptr<rclcpp::Node> node() { return node_; }
  bool InitOthers() override;
  // Start-up through InitOthers (transform objects made first).
  bool Start();

  std::map<std::string, sensor_msgs::msg::CameraInfo> cameras;  // put in before InitOthers
};

// The parameters of a localisation node for these tests, plus `more`.
std::vector<rclcpp::Parameter> LocParams(const std::string& tag,
                                         std::vector<rclcpp::Parameter> more = {});

// Publishes colour and depth images every 50 ms while alive.
class ImagePublisher {
 public:
  struct Frames {
    std::string color_frame = "cam_color";
    std::string depth_frame = "cam_color";
    std::string color_encoding = "bgr8";
    double age_s = 0.0;  // stamps this much in the past
    bool on = true;
  };
  ImagePublisher(const std::shared_ptr<rclcpp::Node>& node, const std::string& color_topic,
                 const std::string& depth_topic, cv::Mat color, cv::Mat depth);
  ~ImagePublisher();
  void Set(const Frames& frames);

 private:
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Publisher<sensor_msgs::msg::Image>::SharedPtr color_pub_, depth_pub_;
  cv::Mat color_, depth_;
  std::mutex mutex_;
  Frames frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts documents on a result topic.
class ResultListener {
 public:
  ResultListener(const std::shared_ptr<rclcpp::Node>& node, const std::string& topic);
  // True once the topic's publisher is matched.
  bool Matched() const;
  // Documents received so far, once at least `expected` have come (or a
  // generous ceiling passed) and `settle_ms` more for any beyond them.
  std::vector<std::string> Take(size_t expected, int settle_ms = 300);

 private:
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr sub_;
  std::mutex mutex_;
  std::vector<std::string> docs_;
};

// Writes the compartment's pose file (robot base `child` in `frame`).
void WritePoseFile(const fs::path& compartment, const std::string& map_type,
                   const Eigen::Isometry3d& pose, const std::string& child = "base_footprint",
                   const std::string& frame = "map", double w_scale = 1.0);

sensor_msgs::msg::CameraInfo CameraInfoOf(const fixture_scene::Camera& camera,
                                          const std::vector<double>& distortion);

}  // namespace loc_test
