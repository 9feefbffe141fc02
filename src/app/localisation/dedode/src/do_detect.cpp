// The per-request pipeline: depth cloud, keypoints and descriptors, matching
// against the loaded data set, 3-D pairs and pose refinement, per frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "buff_view.h"
#include "dedode/dedode_inference.h"
#include "dedode/record_files.h"
#include "dedode/record_tasks.h"
#include "dedode/tensor_names.h"
#include "dedode/timed_step.h"
#include "logger/logger.h"
#include "record_session.h"
#include "verbose_dumps.h"

namespace nuvexia::perception::dedode {
namespace {

constexpr int kGoOn = 0, kSkip = 1, kStop = -1;

std::array<float, 16> RowByRow(const Eigen::Matrix4f& m) {
  std::array<float, 16> v{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) v[static_cast<size_t>(4 * r + c)] = m(r, c);
  return v;
}

// The shifted initial pose as a camera pose and as its matrix.
CameraPose InitialPose(const Eigen::Matrix4f& shift, const Eigen::Matrix4f& transformation,
                       Eigen::Matrix4f& matrix) {
  const Eigen::Matrix4f t = shift * transformation;
  CameraPose pose;
  pose.rotation = Eigen::Quaternionf(Eigen::Matrix3f(t.block<3, 3>(0, 0)));
  pose.translation = t.block<3, 1>(0, 3);
  matrix = Eigen::Matrix4f::Identity();
  matrix.block<3, 3>(0, 0) = pose.rotation.toRotationMatrix();
  matrix.block<3, 1>(0, 3) = pose.translation;
  return pose;
}

Eigen::Matrix4f PoseMatrix(const CameraPoseLoc& pose) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.block<3, 3>(0, 0) = pose.rotation.toRotationMatrix();
  m.block<3, 1>(0, 3) = pose.translation;
  return m;
}

void ZeroBuff(DedodeLoc::AIBuff& buff) {
  if (buff.data) std::fill(buff.data->begin(), buff.data->end(), 0);
}

}  // namespace

int DedodeLoc::DoDetect(std::map<std::string, DedodeData> frames, bool use_init_loc,
                        std::map<std::string, CameraPoseLoc>& results) {
  results.clear();
  record_node_.reset();
  const bool recording = config_.record_input && !config_.record_path.empty();
  if (recording) record_node_ = std::make_shared<YAML::Node>(YAML::NodeType::Map);
  RecordSession records(recording, config_.record_path, record_node_);
  if (records.on()) {
    const YAML::Node cameras = CameraDocument(config_.camera_infos);
    {
      std::lock_guard<std::mutex> lock(records.mutex());
      (*record_node_)["camara_info"] = YAML::Clone(cameras);
    }
    records.Start([doc = YAML::Clone(cameras), path = records.Path("camera_info.yaml")] {
      RecordCameraInfo(doc, path);
    });
  }
  dump_folder_.clear();
  if (config_.verbose) {
    std::string folder;
    if (CreateTimeFolder(config_.save_path_base, folder)) dump_folder_ = config_.save_path = folder;
  }
  if (!data_set_reader_ || data_set_reader_->data_path.empty()) {
    LOG_ERROR("no data set loaded");
    frames.clear();
  }

  for (const auto& [frame_id, frame] : frames) {
    if (DetectFrame(frame_id, frame, use_init_loc, records, results) == kStop) return -1;
  }
  records.Finish();
  if (results.empty()) {
    LOG_ERROR("no camera pose matched");
    return -2;
  }
  return 0;
}

int DedodeLoc::DetectFrame(const std::string& frame_id, const DedodeData& frame, bool use_init_loc,
                           RecordSession& records, std::map<std::string, CameraPoseLoc>& results) {
  const auto camera = config_.camera_infos.find(frame_id);
  if (camera == config_.camera_infos.end()) return kSkip;
  const std::string stem = FrameForFileName(frame_id);
  if (records.on()) {
    ImageRecord record{frame.depth.clone(),
                       frame.color.clone(),
                       RowByRow(frame.transformation),
                       records.Path(stem + "_depth.png"),
                       records.Path(stem + "_color.jpg"),
                       records.Path(stem + "_transformation.yaml"),
                       frame_id};
    records.Start([record = std::move(record), doc = records.document(), m = &records.mutex()] {
      RecordImage(record, doc, m);
    });
  }
  const auto cloud =
      TimedStep("depth to cloud", [&] { return DepthToCloud(frame.depth, frame_id, true); });
  if (!cloud) {
    LOG_ERROR("frame %s has no cloud", frame_id.c_str());
    return kSkip;
  }
  if (cloud->empty()) {
    LOG_ERROR("frame %s has empty cloud", frame_id.c_str());
    return kSkip;
  }
  std::shared_ptr<ColorCloud> color_cloud;
  if (!dump_folder_.empty()) {
    color_cloud = DepthAndColorToCloud(frame.depth, frame.color, frame_id, false);
    DumpInputs(dump_folder_, frame.color, color_cloud, frame.transformation);
  }
  const int models = RunModels(frame_id, frame);
  if (models != kGoOn) return models;

  Eigen::Matrix4f init_matrix;
  const CameraPose init = InitialPose(data_set_reader_->shift, frame.transformation, init_matrix);
  AIBuff mask_b;
  std::vector<Eigen::Vector3f> selected;
  const bool packed = TimedStep("des to tensor", [&] {
    return DescToTensor(data_set_reader_->keypoints_description, data_set_reader_->keypoints_cloud,
                        init_matrix, camera->second, frame.color.rows, frame.color.cols,
                        description_b_buff_, mask_b, selected);
  });
  if (!packed) {
    LOG_ERROR("read description to tensor failed.");
    return kSkip;
  }
  const int matched = Match(mask_b);
  if (matched != kGoOn) return matched;

  std::vector<Eigen::Vector3f> camera_points, map_points;
  const int valid_len = BuffAt<int32_t>(match_outputs_[kValidLen], 0, 0);
  AIBuff inds_a = match_outputs_[kIndsA], inds_b = match_outputs_[kIndsB];
  const bool paired = TimedStep("get points pairs", [&] {
    return GetPointsPair(inds_a, detect_outputs_[kKeypoints], inds_b, selected, valid_len,
                         config_.max_kp_num, frame.color.rows, frame.color.cols, frame.depth,
                         camera->second, use_init_loc, init, camera_points, map_points);
  });
  if (!paired) {
    LOG_ERROR("get point pairs failed");
    return kSkip;
  }
  if (!dump_folder_.empty()) {
    DumpPreMatch(dump_folder_, camera_points, init_matrix, map_points,
                 data_set_reader_->keypoints_cloud, detect_inputs_, detect_outputs_, match_inputs_,
                 match_outputs_);
  }
  if (camera_points.size() <
      static_cast<size_t>(std::max(0, config_.image_match_pairs_threshold))) {
    LOG_ERROR("not enough image match pairs after points pair, current pair %lu, threshold %d",
              static_cast<unsigned long>(camera_points.size()),
              config_.image_match_pairs_threshold);
    return kSkip;
  }
  LOG_INFO("pre match image error %f", CalcPairError(camera_points, map_points, init));

  CameraPoseLoc pose;
  pose.rotation = init.rotation;
  pose.translation = init.translation;
  if (!TimedStep("match opt", [&] { return DoMatchOpt(camera_points, map_points, pose, cloud); })) {
    LOG_ERROR("do match opt failed");
    return kSkip;
  }
  results[frame_id] = pose;
  if (!dump_folder_.empty()) {
    DumpOptimised(dump_folder_, color_cloud, *cloud, camera_points, PoseMatrix(pose));
  }
  if (records.on()) {
    LocResultRecord result{
        records.Path(stem + "_res.yaml"),
        {pose.translation.x(), pose.translation.y(), pose.translation.z()},
        {pose.rotation.w(), pose.rotation.x(), pose.rotation.y(), pose.rotation.z()},
        pose.image_error,
        pose.cloud_error,
        pose.plane_error,
        use_init_loc,
        frame_id};
    records.Start([result = std::move(result), doc = records.document(), m = &records.mutex()] {
      RecordLocResult(result, doc, m);
    });
  }
  return kGoOn;
}

int DedodeLoc::RunModels(const std::string& frame_id, const DedodeData& frame) {
  if (!TimedStep("image to tensor", [&] { return ImageToTensor(frame.color, detect_inputs_); })) {
    LOG_ERROR("frame %s color to tensor failed", frame_id.c_str());
    return kSkip;
  }
  description_inputs_[kImage] = detect_inputs_[kImage];
  LOG_INFO("do detect");
  if (TimedStep("do detect", [&] {
        return detect_engine_ ? detect_engine_->DoInference(detect_inputs_, detect_outputs_) : -1;
      }) != 0) {
    LOG_ERROR("frame %s inference detect failed", frame_id.c_str());
    return kStop;
  }
  description_inputs_[kKeypoints] = detect_outputs_[kKeypoints];
  LOG_INFO("do description");
  if (TimedStep("do description", [&] {
        return description_engine_
                   ? description_engine_->DoInference(description_inputs_, description_outputs_)
                   : -1;
      }) != 0) {
    LOG_ERROR("frame %s inference description failed", frame_id.c_str());
    return kStop;
  }
  return kGoOn;
}

void DedodeLoc::FillMatcherInputs(AIBuff& mask_b) {
  const AIBuff& live = description_outputs_[kDescription];
  AIBuff& description_a = match_inputs_[kDescriptionA];
  ZeroBuff(description_a);
  const size_t live_bytes = live.data ? live.data->size() : 0;
  if (live_bytes > 0 && description_a.data) {
    std::memcpy(description_a.data->data(), live.data->data(),
                std::min(live_bytes, description_a.data->size()));
  }
  const size_t n =
      std::min(live_bytes / kDescriptorBytes, static_cast<size_t>(std::max(0, config_.max_kp_num)));
  AIBuff& mask_a = match_inputs_[kMaskA];
  ZeroBuff(mask_a);
  if (mask_a.data) {
    std::fill_n(mask_a.data->begin(), std::min(n * sizeof(int32_t), mask_a.data->size()), 1);
  }
  match_inputs_[kDescriptionB] = description_b_buff_;
  match_inputs_[kMaskB] = mask_b;
  if (BuffCount<float>(match_inputs_[kThreshold]) > 0) {
    BuffData<float>(match_inputs_[kThreshold])[0] = config_.dual_softmax_threshold;
  }
  // The matcher model takes an integer scale: the value is truncated.
  if (BuffCount<int32_t>(match_inputs_[kInvTemp]) > 0) {
    const float t = std::trunc(config_.dual_softmax_inv_temp);
    BuffData<int32_t>(match_inputs_[kInvTemp])[0] =
        std::isfinite(t) ? static_cast<int32_t>(std::clamp(t, -2.0e9f, 2.0e9f)) : 0;
  }
}

int DedodeLoc::Match(AIBuff& mask_b) {
  FillMatcherInputs(mask_b);
  LOG_INFO("do match");
  if (config_.use_gpu_match) {
    if (!match_engine_ || match_engine_->DoInference(match_inputs_, match_outputs_) != 0) {
      LOG_ERROR("inference matcher failed.");
      return kStop;
    }
    return kGoOn;
  }
  const bool ok = TimedStep("do image match", [&] {
    return DoImageMatch(match_inputs_[kDescriptionA], match_inputs_[kMaskA],
                        match_inputs_[kDescriptionB], match_inputs_[kMaskB],
                        config_.dual_softmax_inv_temp, config_.dual_softmax_threshold,
                        match_outputs_[kIndsA], match_outputs_[kIndsB], match_outputs_[kValidLen]);
  });
  if (!ok) {
    LOG_ERROR("image matcher failed.");
    return kSkip;
  }
  return kGoOn;
}

}  // namespace nuvexia::perception::dedode
