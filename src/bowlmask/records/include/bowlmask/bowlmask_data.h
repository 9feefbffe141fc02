// Records that the toilet segmentation detector takes in and hands out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "segmentation/geometry/local_frame.h"
#include "segmentation/geometry/part_records.h"
#include "segmentation/model/object.h"
#include "thread_centre/data_base.h"

namespace nuvexia::perception::bowlmask_data {

// The part records are the shared geometry's.
using segmentation::LabeledPointCloud;
using segmentation::OrientedBoundingBox;
using segmentation::ToiletInfo;
using segmentation::ToiletPartPoseInfo;
using segmentation::ToiletPoseInfo;
using segmentation::ToiletPoseResult;

// The detector's result: lid (major class 0) and seat (major class 1).
struct ToiletStatusResultData {
  ToiletPoseResult lid;
  ToiletPoseResult seat;
};

// Decoded output of one inference; lives for one detector call.
class BowlmaskResData : public nuvexia::utils::DataBase {
 public:
  BowlmaskResData();
  ~BowlmaskResData() override;

  std::map<std::string, int32_t> image_index;                // image key -> ordinal in key order
  std::vector<std::vector<nuvexia::model::Object>> objects;  // one list per batch image
  std::map<std::string, std::shared_ptr<cv::Mat>> images;    // shared with the caller
};

}  // namespace nuvexia::perception::bowlmask_data
