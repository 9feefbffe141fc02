// Start-up of the localiser: engines and tensor buffers, made once.
#include <algorithm>

#include "buff_view.h"
#include "dedode/dedode_inference.h"
#include "dedode/engine_buffers.h"
#include "dedode/tensor_names.h"
#include "logger/logger.h"

namespace nuvexia::perception::dedode {
namespace {

using BuffMap = DedodeLoc::BuffMap;

size_t Bytes(const BuffMap& map, const char* name) {
  const auto it = map.find(name);
  return it == map.end() || !it->second.data ? 0 : it->second.data->size();
}

// One buffer that must hold at least `need` bytes.
bool Holds(const BuffMap& map, const char* name, size_t need, const char* why) {
  const size_t have = Bytes(map, name);
  if (have >= need && have > 0) return true;
  LOG_ERROR("tensor %s holds %zu bytes, needs at least %zu (%s)", name, have,
            std::max<size_t>(need, 1), why);
  return false;
}

// The pipeline copies the descriptor output into "description_A", marks up to
// max_kp_num entries of "mask_a", packs the data-set descriptors into
// "description_B" with one "mask_b" entry each, and the matcher writes one
// index per "mask_a" entry. Every one of these must fit its buffer.
bool BuffersFit(const BuffMap& description_out, const BuffMap& match_in, const BuffMap& match_out,
                int max_kp_num) {
  const size_t descriptors = Bytes(description_out, kDescription);
  if (descriptors < kDescriptorBytes) {
    LOG_ERROR("tensor %s holds %zu bytes, less than one descriptor", kDescription, descriptors);
    return false;
  }
  const size_t live =
      std::min(descriptors / kDescriptorBytes, static_cast<size_t>(std::max(0, max_kp_num)));
  const size_t mask_a_entries = Bytes(match_in, kMaskA) / sizeof(int32_t);
  const size_t b_capacity = Bytes(match_in, kDescriptionB) / kDescriptorBytes;
  return Holds(match_in, kDescriptionA, descriptors, "the descriptor output") &&
         Holds(match_in, kMaskA, live * sizeof(int32_t), "one entry per live keypoint") &&
         Holds(match_in, kDescriptionB, kDescriptorBytes, "one data-set descriptor") &&
         Holds(match_in, kMaskB, b_capacity * sizeof(int32_t), "one entry per B descriptor") &&
         Holds(match_in, kThreshold, sizeof(float), "the threshold") &&
         Holds(match_in, kInvTemp, sizeof(int32_t), "the similarity scale") &&
         Holds(match_out, kIndsA, mask_a_entries * sizeof(int32_t), "one index per mask_a entry") &&
         Holds(match_out, kIndsB, mask_a_entries * sizeof(int32_t), "one index per mask_a entry") &&
         Holds(match_out, kValidLen, sizeof(int32_t), "the pair count");
}

}  // namespace

bool DedodeLoc::Init(const DedodeInferenceConfig& config) {
  config_ = config;
  detect_engine_ = std::make_shared<AIEngine>();
  if (detect_engine_->Init(config_.detect_config) != 0) {
    LOG_ERROR("init dedode detect failed.");
    return false;
  }
  if (!MakeBuffMap({kImage}, config_.detect_config, detect_inputs_)) {
    LOG_ERROR("init detect in buf failed");
    return false;
  }
  if (!MakeBuffMap({kKeypoints, kConf}, config_.detect_config, detect_outputs_)) {
    LOG_ERROR("init detect out buf failed");
    return false;
  }
  match_engine_ = std::make_shared<AIEngine>();
  if (config_.use_gpu_match && match_engine_->Init(config_.match_config) != 0) {
    LOG_ERROR("init dedode match failed.");
    return false;
  }
  if (!MakeBuffMap({kDescriptionA, kDescriptionB, kThreshold, kInvTemp, kMaskA, kMaskB},
                   config_.match_config, match_inputs_)) {
    LOG_ERROR("init match in buf failed");
    return false;
  }
  if (!MakeBuffMap({kIndsA, kIndsB, kValidLen}, config_.match_config, match_outputs_)) {
    LOG_ERROR("init match out buf failed");
    return false;
  }
  description_engine_ = std::make_shared<AIEngine>();
  if (description_engine_->Init(config_.description_config) != 0) {
    LOG_ERROR("init dedode description failed.");
    return false;
  }
  if (!MakeBuffMap({kImage, kKeypoints}, config_.description_config, description_inputs_)) {
    LOG_ERROR("init description in buf failed");
    return false;
  }
  if (!MakeBuffMap({kDescription}, config_.description_config, description_outputs_)) {
    LOG_ERROR("init description out buf failed");
    return false;
  }
  if (!BuffersFit(description_outputs_, match_inputs_, match_outputs_, config_.max_kp_num)) {
    return false;
  }
  if (!config_.use_gpu_match) ReserveMatchWork();
  return true;
}

}  // namespace nuvexia::perception::dedode
