// Records of the toilet parts that the shared geometry works on; each
// detector names them in its own records namespace.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace nuvexia::perception::segmentation {

// Answer for one part (lid or seat). An angle above 360 marks a part that was
// not detected or was rejected; the detectors write 361.
struct ToiletPoseResult {
  int32_t class_id = 0;       // major class: 0 lid, 1 seat
  int32_t fine_class_id = 0;  // fine class whose points formed the part (0..3)
  Eigen::Vector3d left_axis_point = Eigen::Vector3d::Zero();
  Eigen::Vector3d right_axis_point = Eigen::Vector3d::Zero();
  Eigen::Vector3d front_center_point = Eigen::Vector3d::Zero();
  Eigen::Vector3d front_center_pose = Eigen::Vector3d::Zero();
  Eigen::Vector3d front_end_point = Eigen::Vector3d(0.0, 0.0, 1.0);
  double angle = 361.0;  // degrees
  int32_t status = 0;    // 0 closed, 1 half open, 2 open
  uint64_t num_points = 0;
};

// Points of one class label in one image, in the arm base frame (metres).
struct LabeledPointCloud {
  int32_t image_index = 0;   // batch image the points come from (the first: 0)
  int32_t object_index = 0;  // position of the label's merged mask among its image's masks
  int32_t label = 0;         // fine class id
  std::vector<Eigen::Vector3d> points;
};

// One stored reference pose of the lid or the seat.
struct ToiletPartPoseInfo {
  Eigen::Vector3d axis_left_3d = Eigen::Vector3d(0.0, 1.0, 0.0);
  Eigen::Vector3d axis_right_3d = Eigen::Vector3d(0.0, -1.0, 0.0);
  Eigen::Vector3d grasp_point_3d = Eigen::Vector3d(1.0, 0.0, 0.0);
  Eigen::Vector3d grasp_point_pose = Eigen::Vector3d(0.0, 0.0, 1.0);
  double open_angle_deg = 0.0;
};

// Up and inward directions of the toilet.
struct ToiletPoseInfo {
  Eigen::Vector3d up_axis = Eigen::Vector3d(0.0, 0.0, 1.0);
  Eigen::Vector3d in_axis = Eigen::Vector3d(-1.0, 0.0, 0.0);
};

// Reference geometry of one compartment. The part poses are indexed by fine
// class id: 0 lid_front, 1 lid_back, 2 seat_front, 3 seat_back.
struct ToiletInfo {
  bool valid = false;
  ToiletPartPoseInfo lid_front;
  ToiletPartPoseInfo lid_back;
  ToiletPartPoseInfo seat_front;
  ToiletPartPoseInfo seat_back;
  ToiletPoseInfo toilet_pose;
};

}  // namespace nuvexia::perception::segmentation
