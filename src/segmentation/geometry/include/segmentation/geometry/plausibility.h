// Status codes and the lid/seat plausibility rules of one detection.
#pragma once

#include <memory>

#include "segmentation/geometry/part_records.h"

namespace nuvexia::perception::segmentation {

// 0 closed (below 10 degrees), 2 open (above 80), 1 otherwise.
int ComputeDegreeStatus(double angle_deg);
// Invalidates (angle 361) a valid part with fewer than threshold points;
// true when it did.
bool check_num_points(ToiletPoseResult& result, unsigned long threshold);
// Makes the lid and seat angles plausible together (inference of a missing
// part, conflict resolved by point counts). True when a seat-only inference,
// a lid-only inference or a conflict changed an angle.
bool fix_angle_conflict(ToiletPoseResult& lid, ToiletPoseResult& seat);
// Point-count check (20000) on both parts, then the conflict rules. Only
// angles change; fields of a derived record pass through.
void modify_toilet_status(ToiletPoseResult& lid, ToiletPoseResult& seat);

}  // namespace nuvexia::perception::segmentation
