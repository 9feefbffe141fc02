// The answer document of the dirt status service.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base64_codec.h"
#include "dirty_status_service.h"
#include "toilet_status_answer.h"

namespace nuvexia::perception {
namespace {

std::string MaskPngBase64(const cv::Mat& mask) {
  cv::Mat mask8;
  if (mask.type() == CV_8UC1) {
    mask8 = mask;
  } else {
    mask.convertTo(mask8, CV_8U, 255.0, 0.0);
  }
  std::vector<unsigned char> png;
  cv::imencode(".png", mask8, png);
  return EncodeBase64(png.data(), png.size());
}

}  // namespace

YAML::Node DirtyResultToYaml(const DirtyStatusResultData& result) {
  YAML::Node answer;
  answer["success"] = result.success;
  answer["message"] = result.message;
  answer["bbox_xyxy_list"] = YAML::Node();
  for (const auto& box : result.boxes) {
    YAML::Node entry;
    for (float value : box) entry.push_back(value);
    answer["bbox_xyxy_list"].push_back(entry);
  }
  answer["conf_list"] = YAML::Node();
  for (float value : result.confidences) answer["conf_list"].push_back(value);
  answer["area_list"] = YAML::Node();
  for (float value : result.areas) answer["area_list"].push_back(value);
  answer["cls_list"] = YAML::Node();
  for (int value : result.class_ids) answer["cls_list"].push_back(value);
  YAML::Node masks(YAML::NodeType::Map);
  for (const auto& [key, mask] : result.masks) {
    if (mask.empty()) continue;
    masks[std::to_string(key)] = MaskPngBase64(mask);
  }
  // An empty map is written "{}" on the key's line.
  if (masks.size() == 0) masks.SetStyle(YAML::EmitterStyle::Flow);
  answer["masks_base64"] = masks;
  return answer;
}

std::string DirtyErrorText(const std::string& message) {
  DirtyStatusResultData result;
  result.success = false;
  result.message = message;
  return AnswerText(DirtyResultToYaml(result));
}

void FillDirtyErrorResponse(
    std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response>& response,
    const std::string& message) {
  response->response = DirtyErrorText(message);
}

}  // namespace nuvexia::perception
