// The compartment reference geometry as the close-range detector names it:
// the shared records, the same the toilet detector uses, so one loaded
// ToiletInfo serves both detectors.
#pragma once

#include "segmentation/geometry/part_records.h"

namespace nuvexia::perception::nearlid_data {

using segmentation::ToiletInfo;
using segmentation::ToiletPartPoseInfo;
using segmentation::ToiletPoseInfo;

}  // namespace nuvexia::perception::nearlid_data
