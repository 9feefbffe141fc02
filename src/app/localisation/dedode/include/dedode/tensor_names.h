// Names of the localiser's tensors, as the engine configurations give them.
#pragma once

namespace nuvexia::perception::dedode {

inline constexpr char kImage[] = "image";
inline constexpr char kKeypoints[] = "keypoints";
inline constexpr char kConf[] = "conf";
inline constexpr char kDescription[] = "description";
inline constexpr char kDescriptionA[] = "description_A";
inline constexpr char kDescriptionB[] = "description_B";
inline constexpr char kThreshold[] = "threshold";
inline constexpr char kInvTemp[] = "inv_temp";
inline constexpr char kMaskA[] = "mask_a";
inline constexpr char kMaskB[] = "mask_b";
inline constexpr char kIndsA[] = "inds_A";
inline constexpr char kIndsB[] = "inds_B";
inline constexpr char kValidLen[] = "valid_len";

// One descriptor: 256 floats.
inline constexpr size_t kDescriptorFloats = 256;
inline constexpr size_t kDescriptorBytes = kDescriptorFloats * sizeof(float);

}  // namespace nuvexia::perception::dedode
