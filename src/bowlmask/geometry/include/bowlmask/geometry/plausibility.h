// Status codes and the lid/seat plausibility rules of one detection.
#pragma once

#include <memory>

#include "bowlmask/bowlmask_data.h"

namespace nuvexia::perception::bowlmask {

// 0 closed (below 10 degrees), 2 open (above 80), 1 otherwise.
int ComputeDegreeStatus(double angle_deg);
// Invalidates (angle 361) a valid part with fewer than threshold points;
// true when it did.
bool check_num_points(bowlmask_data::ToiletPoseResult& result, unsigned long threshold);
// Makes the lid and seat angles plausible together (inference of a missing
// part, conflict resolved by point counts). True when a seat-only inference,
// a lid-only inference or a conflict changed an angle.
bool fix_angle_conflict(bowlmask_data::ToiletPoseResult& lid,
                        bowlmask_data::ToiletPoseResult& seat);
// Point-count check on both parts, then the conflict rules. Only angles
// change; a null pointer is ignored.
void modify_toilet_status(std::shared_ptr<bowlmask_data::ToiletStatusResultData>& result);

}  // namespace nuvexia::perception::bowlmask
