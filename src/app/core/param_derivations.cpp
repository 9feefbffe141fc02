#include "param_derivations.h"

namespace nuvexia::perception {

bool DeriveDepthTopics(const std::vector<std::string>& color_topics,
                       std::vector<std::string>& depth_topics, std::string& bad_topic) {
  static const std::string kColor = "/color/";
  for (const auto& topic : color_topics) {
    size_t pos = topic.find(kColor);
    if (pos == std::string::npos) {
      bad_topic = topic;
      return false;
    }
    depth_topics.push_back(topic.substr(0, pos) + "/depth/" + topic.substr(pos + kColor.size()));
  }
  return true;
}

std::string JoinConfigPath(const std::string& dir, const std::string& name) {
  size_t dir_end = dir.find_last_not_of('/');
  std::string head = dir_end == std::string::npos ? std::string() : dir.substr(0, dir_end + 1);
  size_t name_start = name.find_first_not_of('/');
  std::string tail = name_start == std::string::npos ? std::string() : name.substr(name_start);
  return head + "/" + tail;
}

std::optional<std::string> CameraInfoTopicOf(const std::string& image_topic) {
  size_t pos = image_topic.find("/image_raw");
  if (pos == std::string::npos) return std::nullopt;
  return image_topic.substr(0, pos) + "/camera_info";
}

}  // namespace nuvexia::perception
