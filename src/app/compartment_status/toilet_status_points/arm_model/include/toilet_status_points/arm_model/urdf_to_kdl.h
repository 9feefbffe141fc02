// Kinematic tree of a parsed URDF.
#pragma once

#include <kdl/tree.hpp>
#include <urdf_model/model.h>

namespace nuvexia::perception::toilet_status_points {

// The root segment is named after the URDF root link and every other segment
// after its child link, each hooked to its parent link. Revolute and
// continuous joints rotate about the joint axis, prismatic joints translate
// along it, all other joints are fixed. False when the model has no root or
// a segment cannot be added.
bool TreeFromUrdfModel(const urdf::ModelInterface& model, KDL::Tree& tree);

}  // namespace nuvexia::perception::toilet_status_points
