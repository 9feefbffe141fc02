// Reader of the engine configuration YAML shared by every detector.
#pragma once

#include <string>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception {

// Fills `config` from the file; false (after an ERROR line naming the path and
// the YAML error) when the file cannot be read or a key is missing or of the
// wrong form. Fields read before the failing key keep their new values.
bool ReadAiEngineConfigFile(const std::string& path, nuvexia::alg::common::AIEngineConfig& config);

}  // namespace nuvexia::perception
