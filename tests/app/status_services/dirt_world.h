// The dirt service's world for its handler core: a data root holding one
// image, a topic and a detector whose outcome the test picks.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "decode_worker.h"
#include "dirty_status_service.h"
#include "request_image_decode.h"
#include "service_rig.h"

namespace status_test {

// Kilobytes of the process's resident memory (VmRSS) or of its peak (VmHWM).
inline long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Resets the process's peak resident memory (VmHWM) to its present size;
// false where the kernel does not allow it.
inline bool ResetPeakMemory() {
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

enum class DirtDetector { kTrue, kFalse, kThrows };

// The decode worker program of this build tree.
inline constexpr char kImageWorker[] = PERCEPTION_IMAGE_WORKER;

// The longest of a few starts of the decode worker on this machine now, in
// seconds; -1 when one fails. Tests set wall-clock limits a start must fit
// in from it.
inline double LongestWorkerStartSeconds() {
  double longest = 0;
  for (int i = 0; i < 3; ++i) {
    np::DecodeWorker worker(kImageWorker, {});
    const auto start = std::chrono::steady_clock::now();
    if (worker.Start()) return -1;
    longest = std::max(
        longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return longest;
}

struct DirtWorld {
  explicit DirtWorld(const np::DecodeLimits& limits = {}) : worker(kImageWorker, limits) {
    image_path = tree.root() / "t1" / "dirt.png";
    tree.Compartment("t1");
    cv::imwrite(image_path.string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    settings.color_topic = kColorTopic;
    settings.image_roots = {tree.root().string(), ""};
  }
  np::DirtyServicePorts Ports() {
    np::DirtyServicePorts ports;
    ports.wait_image = [this](const std::string&, sensor_msgs::msg::Image& out) {
      if (!topic_image) return false;
      out = *topic_image;
      return true;
    };
    ports.decode_image = [this](const std::vector<unsigned char>& bytes) {
      last_decode = np::DecodeRequestImage(bytes, worker);
      return last_decode;
    };
    ports.detect = [this](const np::DetectorImages& images,
                          std::shared_ptr<np::DirtyStatusResultData>& result) {
      seen = *images.at("color");
      if (mode == DirtDetector::kThrows) throw std::runtime_error("proto tensor too small");
      result->boxes = {{1, 2, 3, 4}};
      result->confidences = {0.5f};
      result->class_ids = {2};
      result->areas = {4};
      return mode == DirtDetector::kTrue;
    };
    ports.flow = flow.Port();
    return ports;
  }
  std::string Ask(const std::string& request) {
    return np::AnswerDirtyRequest(request, settings, Ports());
  }

  fixture_compartment_tree::CompartmentTree tree;
  np::DecodeWorker worker;  // started at the first image
  np::RequestImageDecode last_decode;
  std::filesystem::path image_path;
  np::DirtyServiceSettings settings;
  std::optional<sensor_msgs::msg::Image> topic_image;
  DirtDetector mode = DirtDetector::kTrue;
  cv::Mat seen;
  FlowRecorder flow;
};

}  // namespace status_test
