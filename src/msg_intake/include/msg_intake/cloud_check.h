// Layout check of a sensor_msgs/PointCloud2 before PCL reads it. PCL and
// pcl_conversions trust the sizes a message declares; a cloud whose sizes lie
// about its data makes them read or write outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sensor_msgs/msg/point_cloud2.hpp>

#include "msg_intake/refusal.h"

namespace nuvexia::msg_intake {

// A field the reader takes from every point, of one element of `datatype`
// (a sensor_msgs::msg::PointField code). A field that is not `required` may
// be missing; present, it must have that type.
struct CloudField {
  std::string name;
  uint8_t datatype;
  bool required;
};

// Refuses a cloud unless
// - its byte order is the host's;
// - every field of a known datatype lies inside point_step (count 0 read as 1);
// - every field of `reads` is there when required, with its datatype and one
//   element (the first field of a name counts, as PCL takes it);
// - with points: at most 2^31 - 1 of them, row_step >= width * point_step and
//   row_step * height bytes inside data (trailing bytes are allowed).
// Cost: one pass over the field list per entry of `reads`; the data is not read.
Refusal CheckPointCloud2(const sensor_msgs::msg::PointCloud2& cloud,
                         const std::vector<CloudField>& reads);

// Bytes of one element of a PointField datatype; 0 for an unknown code.
size_t PointFieldBytes(uint8_t datatype);

}  // namespace nuvexia::msg_intake
