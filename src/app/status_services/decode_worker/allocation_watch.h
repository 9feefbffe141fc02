// Notes every allocation the process's allocator refuses, so that a decoder
// that gives up (or dies) after one is known to have met the address-space
// limit rather than a damaged file.
#pragma once

#include <cstdint>

namespace nuvexia::perception::decode_worker {

// From now on a refused allocation sets *flag to 1 (a word of the shared job
// record, so that the node reads it even after the worker's death).
void WatchAllocations(volatile uint32_t* flag);

}  // namespace nuvexia::perception::decode_worker
