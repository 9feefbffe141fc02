// Values that the start-up derives from parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nuvexia::perception {

// One depth topic per colour topic: the first "/color/" replaced by "/depth/".
// Appends to `depth_topics` in order; on a topic without "/color/" returns
// false with that topic in `bad_topic` (earlier ones stay appended).
bool DeriveDepthTopics(const std::vector<std::string>& color_topics,
                       std::vector<std::string>& depth_topics, std::string& bad_topic);

// `dir` and `name` with exactly one "/" between them, whatever slashes either
// side brings. An empty name gives the directory with one trailing "/".
std::string JoinConfigPath(const std::string& dir, const std::string& name);

// The camera information topic of an image topic: the text before the first
// "/image_raw" followed by "/camera_info"; nothing when there is no "/image_raw".
std::optional<std::string> CameraInfoTopicOf(const std::string& image_topic);

}  // namespace nuvexia::perception
