#include "status_image_wait.h"

#include <chrono>

namespace nuvexia::perception {

bool wait_for_message_image(sensor_msgs::msg::Image& out, ImageFeeds& feeds,
                            const std::string& topic, int timeout_s) {
  return feeds.WaitNext(out, topic, std::chrono::seconds(timeout_s));
}

DetectorCamera ConvertFromRosCameraInfo(const sensor_msgs::msg::CameraInfo& info) {
  DetectorCamera camera;
  camera.width = static_cast<int32_t>(info.width);
  camera.height = static_cast<int32_t>(info.height);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) camera.K(r, c) = info.k[3 * r + c];
  }
  camera.base_to_camera = Eigen::Matrix4d::Identity();
  camera.reserved = 0;
  return camera;
}

}  // namespace nuvexia::perception
