// Tensor buffers of the localiser's engines, sized from engine configurations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ai_engine/ai_engine.h"

namespace nuvexia::perception::dedode {

// Type and shape of `name` from the configuration (an output entry wins over
// an input entry) and zeroed data of that size. A name the configuration does
// not list leaves the buffer as it was. False when the shape is invalid or
// too large for the engine (nothing is changed then).
bool InitAIBuff(const std::string& name, nuvexia::alg::common::AIEngineConfig config,
                nuvexia::alg::common::AIBuff& buff);

// InitAIBuff for each name, inserting missing entries; ERROR "init ai buff %s
// failed" and false at the first failure.
bool MakeBuffMap(const std::vector<std::string>& names,
                 const nuvexia::alg::common::AIEngineConfig& config,
                 std::map<std::string, nuvexia::alg::common::AIBuff>& map);

}  // namespace nuvexia::perception::dedode
