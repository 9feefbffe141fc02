// Handler core of the dirt status service and its answer document: one
// request document in, the answer text out, through plain ports.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quorvane_arm_perception_srvs/srv/arm_perception_common.hpp>
#include <yaml-cpp/yaml.h>

#include "grimemap/grimemap.h"
#include "request_image_decode.h"
#include "root_file_reader.h"
#include "status_service_ports.h"

namespace nuvexia::perception {

using grimemap_data::DirtyStatusResultData;

struct DirtyServiceSettings {
  std::string color_topic;
  // Folders an `image_path` must lie under (canonical paths compared); empty
  // entries admit nothing.
  std::vector<std::string> image_roots;
};

using DirtyDetectPort = std::function<bool(const DetectorImages& images,
                                           std::shared_ptr<DirtyStatusResultData>& result)>;

// Decodes a request's image file (DecodeRequestImage with the node's decode
// worker).
using ImageDecodePort = std::function<RequestImageDecode(const std::vector<unsigned char>& bytes)>;

struct DirtyServicePorts {
  ImageWaitPort wait_image;
  ImageDecodePort decode_image;
  DirtyDetectPort detect;
  FlowPort flow;
};

// success, message, bbox_xyxy_list, conf_list, area_list, cls_list (null when
// empty) and masks_base64: the non-empty masks in ascending key order as
// base64 PNG text, masks of another type than 8-bit single-channel scaled by
// 255 first (a 0/1 float mask becomes 0/255).
YAML::Node DirtyResultToYaml(const DirtyStatusResultData& result);

// The error answer: success false, the message, null lists, no masks.
std::string DirtyErrorText(const std::string& message);
void FillDirtyErrorResponse(
    std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response>& response,
    const std::string& message);

// Largest image file an `image_path` may name.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{32} << 20;

// Answers one request; every path ends in exactly one answer text. The image
// comes from `image_path` (a regular file under the image roots, checked on
// the file opened, at most kMaxImageFileBytes), else from `image` (base64, at
// most 32 MiB of text), else from the colour topic. A file or base64 image is
// decoded only when it is a PNG, JPEG, BMP or WebP file whose header declares
// at most kMaxRequestImagePixels (request_image_decode.h); too many pixels
// are answered "image too large", any other file as an image not read.
std::string AnswerDirtyRequest(const std::string& request_text,
                               const DirtyServiceSettings& settings,
                               const DirtyServicePorts& ports);

}  // namespace nuvexia::perception
