#include "dedode/record_tasks.h"

#include <pthread.h>

#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <fstream>
#include <vector>

#include "dedode/base64.h"

namespace nuvexia::perception::dedode {
namespace {

// Record tasks take their own name while their thread still carries one it
// inherited from the node.
void NameTaskThread(const char* name) {
  char current[16] = {0};
  if (pthread_getname_np(pthread_self(), current, sizeof(current)) != 0) return;
  if (current[0] == '\0' || std::strcmp(current, "arm_pcep") == 0 ||
      std::strcmp(current, "quorvane_arm_pe") == 0) {
    pthread_setname_np(pthread_self(), name);
  }
}

void WriteYaml(const std::string& path, const YAML::Node& node) {
  std::ofstream out(path, std::ios::trunc);
  if (out.is_open()) out << YAML::Dump(node);
}

std::string Base64Of(const std::vector<uchar>& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

}  // namespace

YAML::Node CameraDocument(const std::map<std::string, CameraInfoData>& cameras) {
  YAML::Node doc(YAML::NodeType::Map);
  for (const auto& [frame, camera] : cameras) {
    std::vector<float> k;
    if (camera.K.type() == CV_32F && camera.K.total() == 9) {
      k.assign(camera.K.ptr<float>(), camera.K.ptr<float>() + 9);
    }
    doc[frame]["k"] = k;
    doc[frame]["d"] = camera.D;
  }
  return doc;
}

void RecordCameraInfo(YAML::Node camera_document, std::string path) {
  NameTaskThread("rec_cam_info");
  WriteYaml(path, camera_document);
}

void RecordImage(ImageRecord record, std::shared_ptr<YAML::Node> document, std::mutex* mutex) {
  NameTaskThread("rec_img");
  const std::vector<int> png = {cv::IMWRITE_PNG_COMPRESSION, 9};
  const std::vector<int> jpg = {cv::IMWRITE_JPEG_QUALITY, 100};
  std::vector<uchar> depth_bytes, color_bytes;
  cv::imencode(".png", record.depth, depth_bytes, png);
  cv::imwrite(record.depth_path, record.depth, png);
  cv::imencode(".jpg", record.color, color_bytes, jpg);
  cv::imwrite(record.color_path, record.color, jpg);

  YAML::Node transformation;
  transformation["transformation"] =
      std::vector<float>(record.transformation.begin(), record.transformation.end());
  WriteYaml(record.transformation_path, transformation);

  const std::string depth_text = Base64Of(depth_bytes);
  const std::string color_text = Base64Of(color_bytes);
  std::lock_guard<std::mutex> lock(*mutex);
  (*document)[record.frame_id + "_depth"] = depth_text;
  (*document)[record.frame_id + "_color"] = color_text;
  (*document)[record.frame_id + "_transformation"] = transformation;
}

void RecordLocResult(LocResultRecord record, std::shared_ptr<YAML::Node> document,
                     std::mutex* mutex) {
  NameTaskThread("rec_loc_res");
  YAML::Node result;
  result["camera_pose"]["translation"] =
      std::vector<float>(record.translation.begin(), record.translation.end());
  result["camera_pose"]["rotation"] =
      std::vector<float>(record.rotation.begin(), record.rotation.end());
  result["score"]["image_error"] = record.image_error;
  result["score"]["cloud_error"] = record.cloud_error;
  result["score"]["plane_error"] = record.plane_error;
  result["use_init_loc"] = record.use_init_loc;
  WriteYaml(record.path, result);

  std::lock_guard<std::mutex> lock(*mutex);
  (*document)[record.frame_id + "_res"] = result;
}

}  // namespace nuvexia::perception::dedode
