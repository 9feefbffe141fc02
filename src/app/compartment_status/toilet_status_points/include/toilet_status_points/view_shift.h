// Whether the points about a part's surface stand in front of what the lidar
// saw in the same places earlier, when the other part of the compartment
// stood there alone. Where the part rests against the other part (a seat
// leaning on the lid) their surfaces lie a few millimetres apart, far
// inside the lidar's noise for any one point, yet every point the part
// covers moves towards the lidar by that much: averaged over many points
// paired by place with the earlier view, the shift shows. The earlier view
// is the other part as the lidar saw it, not a model of it, so neither the
// template's fit nor the other part's measured angle enters the shift.
#pragma once

#include <limits>
#include <vector>

#include "toilet_status_points/hinge_evidence.h"

namespace nuvexia::perception::toilet_status_points {

struct ViewShift {
  // Points now in places (cells on the part's surface) the earlier view also
  // has points in; the earlier view's points in those places.
  int paired_now = 0;
  int paired_before = 0;
  // Mean shift of the points towards the lidar, over the places both views
  // saw, weighted by how well each place is known (metres); NaN: no place
  // seen in both with points enough to measure the scatter.
  float shift_m = std::numeric_limits<float>::quiet_NaN();
  // Standard deviation of that mean, from the points' own scatter within
  // their places in both views (metres).
  float deviation_m = std::numeric_limits<float>::quiet_NaN();
};

// The shift of the points near the part's surface at `angle_deg` (within
// `near_m` of it, inside its outline, at least 2 x near_m from the axis, as
// FindHingeEvidence judges them) between `before`, gathered over
// `before_scans` scans, and `now`, one scan, the points paired by cells of
// `cell_m` across and along the hinge. A cell with fewer points now than a
// scan gave it then, beyond chance, is partly hidden and left out. Signed
// distances are taken towards the lidar standing at `lidar_angle_deg` about
// the hinge.
ViewShift ShiftFromView(const std::vector<HingePoint>& now, const std::vector<HingePoint>& before,
                        int before_scans, float angle_deg, float lidar_angle_deg, float near_m,
                        float cell_m);

// Whether the shift shows a surface in front of the earlier view beyond
// chance (the same two standard deviations the surface claims use), with at
// least `min_points` points paired on both sides.
bool StandsOutFromView(const ViewShift& shift, int min_points);

// Whether the shift shows the surface moved off the earlier view, to
// either side, beyond chance, with at least `min_points` points paired on
// both sides.
bool MovedFromView(const ViewShift& shift, int min_points);

}  // namespace nuvexia::perception::toilet_status_points
