// The other part of the compartment during a task: the lid during a seat
// task, the seat during a lid task. It is measured every step the way the
// task's part is (its hinge, its template of the task folder, a search over
// where it can stand), so that each point goes to the part that explains it
// at the angles the parts stand at now, not where they stood when mapped.
#pragma once

#include <limits>

#include "toilet_status_points/hinge_geometry.h"
#include "toilet_status_points/records.h"

namespace nuvexia::perception::toilet_status_points {

// The other part's hinge and where it can stand, from the task folder's
// pose information and its template.
struct OtherPartHinge {
  // Its hinge ends and angle range as the pose information gives them
  // (`valid` false: the folder has none; the part then stays where it was
  // mapped).
  PlaneConstraint pose_info;
  // Its hinge on its own plane-angle scale: ref1 points at its template,
  // which stands at ref1_deg (measured from the up axis, as the plane step
  // measures a part).
  HingeFrame frame;
  // Where it can stand during the task, on that scale. The lid stands
  // beyond a seat it lets rise; the seat stands short of a lid that can
  // close over it: the search starts from that end (`from_top` for the
  // lid), where the other part is met before the task's part.
  float lo_deg = 0.0f;
  float hi_deg = 0.0f;
  bool from_top = false;
  // Its template about its hinge, as PartTemplateGeometry for the part.
  float reach_m = 0.0f;
  float along_lo = 0.0f;
  float along_hi = 0.0f;
  // Its template has a surface of its own, where the task's part has none
  // (the lid over the seat's opening and past its edges): where it stands,
  // it shows there.
  bool has_own_surface = false;

  bool Usable() const { return pose_info.valid && frame.n.norm() > 0.5f; }
};

// Where the other part stands in one step: measured, or NaN where it was
// mapped (its template as it lies).
struct OtherPartNow {
  float angle_deg = std::numeric_limits<float>::quiet_NaN();
  bool Measured() const { return angle_deg == angle_deg; }
};

// Whose a surface of the part's candidate is, the other part standing where
// it stands now.
enum class SurfaceOwner {
  kPart,    // the part's: of its points, those nearer the part outnumber the
            // others beyond chance (OtherPartExplains is false)
  kOther,   // the other part's: it explains them as well, and stands elsewhere
  kShared,  // both: the other part explains them as well and its surface lies
            // there too, within the on-surface distance all along
};

}  // namespace nuvexia::perception::toilet_status_points
