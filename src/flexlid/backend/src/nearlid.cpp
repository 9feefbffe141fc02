#include "flexlid/nearlid.h"

#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "logger/logger.h"
#include "logger/stage_timer.h"
#include "segmentation/engine_buffers.h"
#include "segmentation/image_preprocess.h"

namespace nuvexia::perception::nearlid {

using nuvexia::StageTimer;

namespace {

using nuvexia::alg::common::AIBuff;

}  // namespace

bool Nearlid::Init(const NearlidConfig& new_config) {
  ready_ = false;
  config_ = std::make_shared<NearlidConfig>(new_config);
  engine_ = std::make_shared<nuvexia::alg::common::AIEngine>();
  const auto& engine_config = config_->engine_config;
  if (engine_->Init(engine_config) < 0) {
    LOG_ERROR("Init bowlmask model failed");
    return false;
  }
  segmentation::MakeInputBuffers(engine_config, inputs_);
  segmentation::MakeOutputBuffers(engine_config, outputs_);

  const YAML::Node post_process = YAML::LoadFile(config_->post_process_config_path);
  std::vector<cv::Size> sizes;
  for (const auto& entry : config_->camera_infos) {
    sizes.emplace_back(entry.second.width, entry.second.height);
  }
  try {
    decoder_ = std::make_shared<nuvexia::model::ToiletClosePcrPostprocess>(post_process,
                                                                           engine_config, sizes);
  } catch (const nuvexia::model::BatchMismatchError& e) {
    // The decoder has logged the counts; a camera table that does not fit the
    // model is a refused start, not a reason to end the node.
    LOG_ERROR("Init nearlid decoder failed: %s", e.what());
    return false;
  }
  LOG_DEBUG_FMT("Bowlmask model path : {}", engine_config.model_path);
  config_->LoadConfigFromYaml(config_->post_process_config_path);
  ready_ = true;
  return true;
}

bool Nearlid::PreProcess(const ImageMap& images, AIBuff& input, const cv::Size& size) {
  return segmentation::PreProcessImages(images, input, size, &prepared_images_);
}

bool Nearlid::PostProcess(const ImageMap& images, std::map<std::string, AIBuff>& outputs,
                          std::shared_ptr<nearlid_data::NearlidResData>& record) {
  decoder_->PostProcess(outputs, record->objects);
  int32_t index = 0;
  for (const auto& [name, image] : images) {
    record->image_index[name] = index++;
    record->images[name] = image;
  }
  return true;
}

bool Nearlid::DoInference(const ImageMap& images, const Eigen::Quaterniond& q,
                          const Eigen::Vector3d& t, const cv::Matx33d& K,
                          const nearlid_data::ToiletInfo& toilet_info,
                          const nearlid_data::ToiletInfo& /*toilet_info_2*/,
                          const std::string& /*task*/,
                          std::shared_ptr<nearlid_data::NearlidStatusResultData>& result) {
  if (!ready_) throw std::logic_error("Nearlid::DoInference called before a successful Init");
  if (!result) throw std::invalid_argument("Nearlid::DoInference needs a result record");
  // Checked before the engine runs: the point step needs both images.
  const auto& depth = images.at("depth");
  if (!images.at("color")) throw std::invalid_argument("colour image is missing");
  if (!depth || depth->type() != CV_16UC1)
    throw std::invalid_argument("Depth image must be 16-bit single channel.");

  for (const auto& [name, shape] : config_->engine_config.input_shape) {
    const cv::Size size(static_cast<int>(shape.at(3)), static_cast<int>(shape.at(2)));
    if (!PreProcess(images, inputs_.at(name), size)) {
      LOG_ERROR("PreProcess error");
      return false;
    }
  }

  const StageTimer inference_timer;
  const int status = engine_->DoInference(inputs_, outputs_);
  inference_timer.Log("toilet seg detection inference");
  if (status != 0) {
    LOG_ERROR_FMT("Toilet seg detection inference status is {}", status);
    return false;
  }

  auto record = std::make_shared<nearlid_data::NearlidResData>();
  const StageTimer postprocess_timer;
  PostProcess(images, outputs_, record);
  postprocess_timer.Log("Toilet seg detection postprocess");

  kUpAxis = toilet_info.toilet_pose.up_axis;
  kInAxis = toilet_info.toilet_pose.in_axis;

  LOG_DEBUG("starting getting points from mask");
  std::map<int, cv::Mat> label_masks;
  const StageTimer points_timer;
  auto point_lists = GetPointCloudFromMasks(record->objects, images, K, q, t, label_masks);
  points_timer.Log("获取mask在3d空间中的点云");
  LOG_INFO_FMT("共获取到 {} 个 point list", point_lists.size());
  for (size_t i = 0; i < point_lists.size(); ++i) {
    LOG_INFO_FMT("PointList[{}] 含有 {} 个 LabeledPointCloud 组", i, point_lists[i].size());
  }

  if (export_point_lists) {
    result->label_masks = std::move(label_masks);
    result->point_lists = std::move(point_lists);
  }
  return true;
}

Eigen::Vector3d Nearlid::AdjustNormalByFineClass(const Eigen::Vector3d& normal, int fine_class_id) {
  if (config_) {
    const auto it = config_->fine_class_sign_map.find(fine_class_id);
    if (it != config_->fine_class_sign_map.end()) return normal * static_cast<double>(it->second);
  }
  throw std::runtime_error("fine_class_id not found in fine_class_sign_map");
}

}  // namespace nuvexia::perception::nearlid
