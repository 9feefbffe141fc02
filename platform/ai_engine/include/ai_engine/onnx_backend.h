// The default engine backend: ONNX models through OpenCV DNN.
#pragma once

#include <memory>

#include "ai_engine/ai_engine.h"

namespace nuvexia::alg::common {

std::unique_ptr<AIEngineBackend> MakeOnnxBackend();

}  // namespace nuvexia::alg::common
