// Records that the close-range detector takes in and hands out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "flexlid/nearlid_pose_info.h"
#include "segmentation/geometry/local_frame.h"
#include "segmentation/geometry/part_records.h"
#include "segmentation/model/object.h"
#include "thread_centre/data_base.h"

namespace nuvexia::perception::nearlid_data {

// Points of one class label in one image (arm base frame, metres); the same
// record the toilet detector produces.
using segmentation::LabeledPointCloud;
using segmentation::OrientedBoundingBox;

// The toilet detector's part result followed by an extension that nothing in
// this library changes after construction; the shared plausibility rules work
// on the leading part and pass the extension through.
struct ToiletPoseResult : segmentation::ToiletPoseResult {
  Eigen::Vector3d aux_point = Eigen::Vector3d::Zero();
  bool aux_valid = false;
  int32_t aux_index = -1;
  std::string aux_source = "none";
  double aux_offset[2] = {0.0, 0.0};
  bool aux_flags[2] = {false, false};
  double aux_distance[2] = {0.0, 0.0};
  int64_t aux_stamp = 0;
  bool aux_done = false;
};

// Result of Nearlid::DoInference, created and owned by the caller.
struct NearlidStatusResultData {
  ToiletPoseResult lid;   // written only by modify_toilet_status
  ToiletPoseResult seat;  // written only by modify_toilet_status
  bool valid = true;      // read by nothing
  // With export_point_lists: label -> 8-bit mask of the colour image's size,
  // 255 on every object of the label.
  std::map<int32_t, cv::Mat> label_masks;
  // With export_point_lists: one list per class-table entry, indexed by label;
  // one LabeledPointCloud for a label found, empty otherwise.
  std::vector<std::vector<LabeledPointCloud>> point_lists;
  std::vector<std::vector<double>> aux_values;  // filled by nothing
};

// Decoded output of one inference; lives for one detector call.
class NearlidResData : public nuvexia::utils::DataBase {
 public:
  NearlidResData();
  ~NearlidResData() override;

  std::map<std::string, int32_t> image_index;                // image name -> ordinal in name order
  std::vector<std::vector<nuvexia::model::Object>> objects;  // one list per batch image
  std::map<std::string, std::shared_ptr<cv::Mat>> images;    // shared with the caller
  std::map<std::string, cv::Mat> image_map;                  // filled by nothing
};

}  // namespace nuvexia::perception::nearlid_data
