// Records of the handle segmentation detector.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bowlmask/bowlmask_data.h"
#include "segmentation/model/object.h"
#include "thread_centre/data_base.h"

namespace nuvexia::perception::knobmask_data {

// The compartment reference geometry: the toilet detector's record itself, so
// one loaded record serves every detector. The handle detector reads none of it.
using bowlmask_data::ToiletInfo;

// Result of one inference, created by the caller and filled by DoInference.
struct ToiletHandleStatusResultData {
  // Class label -> CV_8UC1 mask of the colour image's size, 255 on every
  // object of that label and 0 elsewhere; label 0 is the handle. Filled only
  // when the detector's export_point_lists is on.
  std::map<int32_t, cv::Mat> label_masks;
};

// Decoded output of one inference; lives for one detector call. Its base is
// the loading program's DataBase.
class KnobmaskResData : public nuvexia::utils::DataBase {
 public:
  KnobmaskResData();
  ~KnobmaskResData() override;

  std::vector<std::vector<nuvexia::model::Object>> objects;  // one list per batch image
};

}  // namespace nuvexia::perception::knobmask_data
