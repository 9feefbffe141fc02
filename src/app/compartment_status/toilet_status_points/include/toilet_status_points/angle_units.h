// Angle constants shared by the engine's sources (single precision, as the
// engine computes its angles).
#pragma once

namespace nuvexia::perception::toilet_status_points {

constexpr float kPi = 3.1415927f;

}  // namespace nuvexia::perception::toilet_status_points
