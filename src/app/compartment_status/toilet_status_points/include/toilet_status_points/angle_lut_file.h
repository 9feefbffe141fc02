// The angle table's raw file: int32 n_steps, int32 n_pts, then n_steps x n_pts
// float32 triples, then float32 step and start; little-endian, no padding.
#pragma once

#include <string>

#include "toilet_status_points/cloud_utils.h"

namespace nuvexia::perception::toilet_status_points {

// False when the file cannot be opened or written whole.
bool WriteAngleLutFile(const std::string& path, const AngleLut& lut, float step_deg,
                       float start_deg);

enum class AngleLutReadResult { kOk, kCannotOpen, kBadLength };

// The counts are checked against the file's size, with overflow-safe
// arithmetic, before anything is allocated. kBadLength also covers entries
// without points. Outputs are written only on kOk.
AngleLutReadResult ReadAngleLutFile(const std::string& path, AngleLut& lut, float& step_deg,
                                    float& start_deg);

}  // namespace nuvexia::perception::toilet_status_points
