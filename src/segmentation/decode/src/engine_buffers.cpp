#include "segmentation/engine_buffers.h"

#include <algorithm>
#include <cstdint>

namespace nuvexia::perception::segmentation {

using nuvexia::alg::common::AIBuff;

void MakeInputBuffers(const nuvexia::alg::common::AIEngineConfig& config, BufferMap& inputs) {
  for (const auto& [name, length] : config.input_len) {
    AIBuff buffer;
    buffer.data->assign(static_cast<size_t>(std::max<int32_t>(length, 0)), 0);
    inputs[name] = buffer;
  }
}

void MakeOutputBuffers(const nuvexia::alg::common::AIEngineConfig& config, BufferMap& outputs) {
  for (const auto& entry : config.output_len) {
    const std::string& name = entry.first;  // sizes come from the shape and element type
    AIBuff buffer;
    buffer.shape = config.output_shape.at(name);
    buffer.type = config.output_type.at(name);
    const size_t count = nuvexia::alg::common::ElementCount(buffer.shape);
    buffer.data->assign(count * nuvexia::alg::common::ElementSize(buffer.type), 0);
    outputs[name] = buffer;
  }
}

}  // namespace nuvexia::perception::segmentation
