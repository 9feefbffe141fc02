// Where a hinged part lies, judged from the points around its hinge rather
// than from a fitted plane: used when the static-scene removal has taken the
// part away (it rests at or near one of its state templates).
//
// Every point is described by its distance from the hinge axis and the
// hinge angle at which the part's surface would pass through it. A candidate
// angle is the part's when the points within the part's outline near its
// surface at that angle lie on it, few lie behind it (seen through it from
// the lidar), the points foreign to the static scene (what the
// static-scene removal left of the sweep) are not left off it, and the other
// part of the compartment, where it stands for the task, does not explain
// them as well (the raised lid stands just behind where a raised seat would).
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "toilet_status_points/other_part.h"

namespace nuvexia::perception::toilet_status_points {

// Standard deviations by which the part's points must outnumber the other
// part's before a surface counts as the part's (and by which any evidence
// of the part must stand out from chance).
inline constexpr float kClaimDeviations = 2.0f;

struct HingePoint {
  float radius_m = 0.0f;       // distance from the hinge axis
  float along_m = 0.0f;        // position along the hinge axis
  float angle_deg = 0.0f;      // hinge angle of the part's surface through the point
  bool within_outline = true;  // turned to the flat angle it lands on the part itself
  // Distance from the other part's surface where that part stands for the
  // task; infinite where the other part is not (or the task has none).
  float other_m = std::numeric_limits<float>::infinity();
};

struct HingeEvidenceParams {
  float min_angle_deg = 0.0f;  // the part's range; candidates step through it
  float max_angle_deg = 0.0f;
  float step_deg = 0.25f;
  float lidar_angle_deg = 0.0f;  // where the lidar stands about the hinge
  float on_surface_m = 0.02f;    // a point this close lies on the surface
  float near_m = 0.05f;          // points this close to the surface are judged
  int min_points = 10;           // fewest points that make a surface, or leave one out
  // Candidates from the top of the range down: the first run met from that
  // end decides (a part that stands beyond another one).
  bool from_top = false;
  // Past this angle the part can only rest against the other part: a
  // candidate there is shared (stands_together) or nothing, never found.
  float own_max_deg = std::numeric_limits<float>::infinity();
  // Whether the part's surface at `angle_deg` lies where the other part
  // stands, within the on-surface distance all along: asked of a candidate
  // the other part explains as well as the part. Unset: never.
  std::function<bool(float angle_deg)> stands_together;
  // Whether a supported candidate is the part rather than a surface of
  // another shape; a refused one counts as unsupported. Unset: always.
  std::function<bool(float angle_deg)> accept;
  // Whether the lidar's ray to point `index` passes through the part at
  // `angle_deg` before it reaches the point. Unset: every point behind the
  // surface counts as seen through it.
  std::function<bool(std::size_t index, float angle_deg)> seen_through;
  // Distance of point `index` from the other part's surface, asked only of
  // the points a candidate judges. Unset: the point's other_m.
  std::function<float(std::size_t index)> other_distance;
};

struct HingeEvidence {
  bool found = false;
  float angle_deg = 0.0f;  // the part's angle when found
  int points = 0;          // points judged at that angle
  float on_share = 0.0f;   // of them on the surface
  float behind_share = 0.0f;
  float median_m = 0.0f;  // median signed distance, positive towards the lidar
  int other_points = 0;   // of the points judged, those nearer the other part
  // Not found, but a candidate the points support stands together with the
  // other part (the other part explains its points as well, and its surface
  // lies there too): angle_deg and the shares are that candidate's.
  bool shared = false;
  // Of a shared candidate: the other part alone does not explain its points
  // better than the part does (OtherPartExplainsBetter is false).
  bool own_support = false;
};

// +1 when the lidar, at `lidar_angle_deg` about the hinge, stands on the
// side of the part's surface at `angle_deg` that signed distances count
// positive; -1 on the other side.
float LidarSide(float lidar_angle_deg, float angle_deg);
// Signed distance of `q` from the part's surface at `angle_deg` (metres),
// positive on `side` (LidarSide).
float SignedDistance(const HingePoint& q, float angle_deg, float side);

// How the points near the part's surface at one angle divide between the
// part and the other part where it stands: each goes to the surface it lies
// nearer to.
struct SurfaceClaim {
  int part = 0;
  int other = 0;
};

// The claim at `angle_deg` over the points judged there (those FindHingeEvidence
// judges: within near_m of the surface, inside the outline, away from the axis).
SurfaceClaim ClaimAt(const std::vector<HingePoint>& points, const HingeEvidenceParams& params,
                     float angle_deg);

// Whether the other part explains a surface as well as the part does: some
// of its points lie nearer the other part, and those nearer the part do not
// outnumber them beyond chance (two standard deviations of a fair split).
// Noise splits the points of a surface standing just in front of another
// one; which surface they really lie on shows in the count, not in any one
// point.
bool OtherPartExplains(const SurfaceClaim& claim);

// Whether the other part explains a surface better than the part: its
// points outnumber the part's beyond chance (the same two standard
// deviations). Where the two stand together (a seat leaning on the lid) the
// points lie on the part in front of the other part and split evenly or in
// the part's favour; the other part alone, with the part gone, leaves its
// points on its own surface, nearer it than the part's surface crossing it.
bool OtherPartExplainsBetter(const SurfaceClaim& claim);

// The lowest candidate angle (the part's flat side first: nothing else
// rests there, while an upright part may lean on another one) that the
// points support, at the distance closest to zero within its run of
// supported candidates. `points` are judged; of `foreign`, fewer than
// min_points may lie off the surface. Points within 2 x near_m of the axis
// are left out: there every candidate passes close to them. A candidate the
// other part explains is not the part; where it stands together with the
// other part (stands_together) it is the part nowhere either, but the first
// run of those is answered (`shared`) when no candidate is the part's.
HingeEvidence FindHingeEvidence(const std::vector<HingePoint>& points,
                                const std::vector<HingePoint>& foreign,
                                const HingeEvidenceParams& params);

}  // namespace nuvexia::perception::toilet_status_points
