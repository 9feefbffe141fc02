// The compartment reference geometry as the close-range detector names it:
// the toilet detector's records themselves, not copies, so one loaded
// ToiletInfo serves both detectors.
#pragma once

#include "bowlmask/bowlmask_data.h"

namespace nuvexia::perception::nearlid_data {

using bowlmask_data::ToiletInfo;
using bowlmask_data::ToiletPartPoseInfo;
using bowlmask_data::ToiletPoseInfo;

}  // namespace nuvexia::perception::nearlid_data
