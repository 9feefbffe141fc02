#include "msg_intake/cloud_check.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace nuvexia::msg_intake {

namespace {

using sensor_msgs::msg::PointCloud2;
using sensor_msgs::msg::PointField;

constexpr bool kHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

const char* DatatypeName(uint8_t datatype) {
  switch (datatype) {
    case PointField::INT8:
      return "int8";
    case PointField::UINT8:
      return "uint8";
    case PointField::INT16:
      return "int16";
    case PointField::UINT16:
      return "uint16";
    case PointField::INT32:
      return "int32";
    case PointField::UINT32:
      return "uint32";
    case PointField::FLOAT32:
      return "float32";
    case PointField::FLOAT64:
      return "float64";
    default:
      return "unknown";
  }
}

// Every field of a known type inside the point. Fields of an unknown type
// are read by nobody and left alone.
Refusal CheckFieldsInsidePoint(const PointCloud2& cloud) {
  for (const PointField& f : cloud.fields) {
    const uint64_t bytes = PointFieldBytes(f.datatype);
    if (bytes == 0) continue;
    const uint64_t end = uint64_t(f.offset) + bytes * std::max<uint64_t>(f.count, 1);
    if (end > cloud.point_step) {
      return fmt::format("field '{}' (offset {}, {} bytes) reaches past point_step {}", f.name,
                         f.offset, end - f.offset, cloud.point_step);
    }
  }
  return std::nullopt;
}

Refusal CheckReadFields(const PointCloud2& cloud, const std::vector<CloudField>& reads) {
  for (const CloudField& want : reads) {
    const auto found = std::find_if(cloud.fields.begin(), cloud.fields.end(),
                                    [&](const PointField& f) { return f.name == want.name; });
    if (found == cloud.fields.end()) {
      if (!want.required) continue;
      return fmt::format("point cloud has no field '{}'", want.name);
    }
    if (found->datatype != want.datatype) {
      return fmt::format("field '{}' is {} (datatype {}); {} expected", want.name,
                         DatatypeName(found->datatype), found->datatype,
                         DatatypeName(want.datatype));
    }
    if (found->count > 1) {
      return fmt::format("field '{}' holds {} elements; 1 expected", want.name, found->count);
    }
  }
  return std::nullopt;
}

// Every point (row r, column c) is read at r * row_step + c * point_step.
Refusal CheckPointsInsideData(const PointCloud2& cloud) {
  const uint64_t points = uint64_t(cloud.width) * cloud.height;
  if (points == 0) return std::nullopt;
  if (points > uint64_t(std::numeric_limits<int32_t>::max())) {
    return fmt::format("point cloud declares {} x {} points, more than 2147483647", cloud.width,
                       cloud.height);
  }
  if (cloud.point_step == 0) return "point cloud has points but point_step 0";
  const uint64_t row_bytes = uint64_t(cloud.width) * cloud.point_step;
  if (cloud.row_step < row_bytes) {
    return fmt::format("row_step {} is smaller than width {} x point_step {}", cloud.row_step,
                       cloud.width, cloud.point_step);
  }
  const uint64_t needed = uint64_t(cloud.row_step) * cloud.height;
  if (needed > cloud.data.size()) {
    return fmt::format("data holds {} bytes; row_step {} x height {} needs {}", cloud.data.size(),
                       cloud.row_step, cloud.height, needed);
  }
  return std::nullopt;
}

}  // namespace

size_t PointFieldBytes(uint8_t datatype) {
  switch (datatype) {
    case PointField::INT8:
    case PointField::UINT8:
      return 1;
    case PointField::INT16:
    case PointField::UINT16:
      return 2;
    case PointField::INT32:
    case PointField::UINT32:
    case PointField::FLOAT32:
      return 4;
    case PointField::FLOAT64:
      return 8;
    default:
      return 0;
  }
}

Refusal CheckPointCloud2(const PointCloud2& cloud, const std::vector<CloudField>& reads) {
  if (static_cast<bool>(cloud.is_bigendian) != kHostIsBigEndian) {
    return kHostIsBigEndian ? "point cloud is little-endian; this host reads big-endian"
                            : "point cloud is big-endian; this host reads little-endian";
  }
  if (Refusal r = CheckFieldsInsidePoint(cloud)) return r;
  if (Refusal r = CheckReadFields(cloud, reads)) return r;
  return CheckPointsInsideData(cloud);
}

}  // namespace nuvexia::msg_intake
