// Tensor buffers of a detector, made once at Init and reused by every
// inference.
#pragma once

#include <map>
#include <string>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::segmentation {

using BufferMap = std::map<std::string, nuvexia::alg::common::AIBuff>;

// For every input_len entry (name, bytes): a new zeroed block of that many
// bytes (none for a negative length), element type 2, empty shape. Buffers of
// names not configured stay as they are.
void MakeInputBuffers(const nuvexia::alg::common::AIEngineConfig& config, BufferMap& inputs);

// For every output_len name: the configured shape and element type and a new
// zeroed block of elements x element size. Throws std::out_of_range when
// output_shape or output_type lacks the name.
void MakeOutputBuffers(const nuvexia::alg::common::AIEngineConfig& config, BufferMap& outputs);

}  // namespace nuvexia::perception::segmentation
