// Point clouds between sensor_msgs/PointCloud2 and PCL.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pcl/PCLHeader.h>
#include <pcl/PCLPointCloud2.h>
#include <pcl/PCLPointField.h>
#include <pcl/conversions.h>
#include <pcl/exceptions.h>
#include <pcl/point_cloud.h>

#include "builtin_interfaces/msg/time.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"
#include "sensor_msgs/msg/point_field.hpp"
#include "std_msgs/msg/header.hpp"

namespace pcl_conversions {

// PCL keeps stamps in microseconds.
inline void fromPCL(const std::uint64_t& pcl_stamp, builtin_interfaces::msg::Time& stamp) {
  stamp.sec = static_cast<int32_t>(pcl_stamp / 1000000ull);
  stamp.nanosec = static_cast<uint32_t>((pcl_stamp % 1000000ull) * 1000ull);
}

inline void toPCL(const builtin_interfaces::msg::Time& stamp, std::uint64_t& pcl_stamp) {
  pcl_stamp = static_cast<std::uint64_t>(stamp.sec) * 1000000ull + stamp.nanosec / 1000ull;
}

inline void fromPCL(const pcl::PCLHeader& pcl_header, std_msgs::msg::Header& header) {
  fromPCL(pcl_header.stamp, header.stamp);
  header.frame_id = pcl_header.frame_id;
}

inline void toPCL(const std_msgs::msg::Header& header, pcl::PCLHeader& pcl_header) {
  toPCL(header.stamp, pcl_header.stamp);
  pcl_header.seq = 0;
  pcl_header.frame_id = header.frame_id;
}

inline std_msgs::msg::Header fromPCL(const pcl::PCLHeader& pcl_header) {
  std_msgs::msg::Header header;
  fromPCL(pcl_header, header);
  return header;
}

inline pcl::PCLHeader toPCL(const std_msgs::msg::Header& header) {
  pcl::PCLHeader pcl_header;
  toPCL(header, pcl_header);
  return pcl_header;
}

inline void fromPCL(const pcl::PCLPointField& pcl_pf, sensor_msgs::msg::PointField& pf) {
  pf.name = pcl_pf.name;
  pf.offset = pcl_pf.offset;
  pf.datatype = pcl_pf.datatype;
  pf.count = pcl_pf.count;
}

inline void toPCL(const sensor_msgs::msg::PointField& pf, pcl::PCLPointField& pcl_pf) {
  pcl_pf.name = pf.name;
  pcl_pf.offset = pf.offset;
  pcl_pf.datatype = pf.datatype;
  pcl_pf.count = pf.count;
}

inline void fromPCL(const std::vector<pcl::PCLPointField>& pcl_pfs,
                    std::vector<sensor_msgs::msg::PointField>& pfs) {
  pfs.resize(pcl_pfs.size());
  for (size_t i = 0; i < pcl_pfs.size(); ++i) fromPCL(pcl_pfs[i], pfs[i]);
}

inline void toPCL(const std::vector<sensor_msgs::msg::PointField>& pfs,
                  std::vector<pcl::PCLPointField>& pcl_pfs) {
  pcl_pfs.resize(pfs.size());
  for (size_t i = 0; i < pfs.size(); ++i) toPCL(pfs[i], pcl_pfs[i]);
}

inline void copyPCLPointCloud2MetaData(const pcl::PCLPointCloud2& pcl_pc2,
                                       sensor_msgs::msg::PointCloud2& pc2) {
  fromPCL(pcl_pc2.header, pc2.header);
  pc2.height = pcl_pc2.height;
  pc2.width = pcl_pc2.width;
  fromPCL(pcl_pc2.fields, pc2.fields);
  pc2.is_bigendian = pcl_pc2.is_bigendian;
  pc2.point_step = pcl_pc2.point_step;
  pc2.row_step = pcl_pc2.row_step;
  pc2.is_dense = pcl_pc2.is_dense;
}

inline void copyPointCloud2MetaData(const sensor_msgs::msg::PointCloud2& pc2,
                                    pcl::PCLPointCloud2& pcl_pc2) {
  toPCL(pc2.header, pcl_pc2.header);
  pcl_pc2.height = pc2.height;
  pcl_pc2.width = pc2.width;
  toPCL(pc2.fields, pcl_pc2.fields);
  pcl_pc2.is_bigendian = pc2.is_bigendian;
  pcl_pc2.point_step = pc2.point_step;
  pcl_pc2.row_step = pc2.row_step;
  pcl_pc2.is_dense = pc2.is_dense;
}

inline void fromPCL(const pcl::PCLPointCloud2& pcl_pc2, sensor_msgs::msg::PointCloud2& pc2) {
  copyPCLPointCloud2MetaData(pcl_pc2, pc2);
  pc2.data = pcl_pc2.data;
}

inline void moveFromPCL(pcl::PCLPointCloud2& pcl_pc2, sensor_msgs::msg::PointCloud2& pc2) {
  copyPCLPointCloud2MetaData(pcl_pc2, pc2);
  pc2.data = std::move(pcl_pc2.data);
}

inline void toPCL(const sensor_msgs::msg::PointCloud2& pc2, pcl::PCLPointCloud2& pcl_pc2) {
  copyPointCloud2MetaData(pc2, pcl_pc2);
  pcl_pc2.data = pc2.data;
}

inline void moveToPCL(sensor_msgs::msg::PointCloud2& pc2, pcl::PCLPointCloud2& pcl_pc2) {
  copyPointCloud2MetaData(pc2, pcl_pc2);
  pcl_pc2.data = std::move(pc2.data);
}

// Bytes of one element of a PointField datatype; 0 for an unknown code.
inline size_t pointFieldSize(uint8_t datatype) {
  switch (datatype) {
    case sensor_msgs::msg::PointField::INT8:
    case sensor_msgs::msg::PointField::UINT8:
      return 1;
    case sensor_msgs::msg::PointField::INT16:
    case sensor_msgs::msg::PointField::UINT16:
      return 2;
    case sensor_msgs::msg::PointField::INT32:
    case sensor_msgs::msg::PointField::UINT32:
    case sensor_msgs::msg::PointField::FLOAT32:
      return 4;
    case sensor_msgs::msg::PointField::FLOAT64:
      return 8;
    default:
      return 0;
  }
}

// PCL reads a cloud blob as its sizes say. A message from the network may
// lie about them, so check that every point and field lies inside the data
// before PCL touches it or allocates the points, and drop bytes beyond the
// last row. PCL maps a field of count 0 like one of count 1, so it is checked
// as one. Throws pcl::InvalidConversionException for a cloud that does not
// fit its data.
inline void checkCloudLayout(pcl::PCLPointCloud2& pcl_pc2) {
  const uint64_t points = uint64_t(pcl_pc2.width) * pcl_pc2.height;
  if (points > 0x7fffffffull) {
    throw pcl::InvalidConversionException("point cloud has too many points");
  }
  if (points == 0) {
    pcl_pc2.data.clear();
    return;
  }
  if (pcl_pc2.point_step == 0) {
    throw pcl::InvalidConversionException("point cloud has points but point_step 0");
  }
  if (points > pcl_pc2.data.size() / pcl_pc2.point_step) {
    throw pcl::InvalidConversionException("point cloud has more points than its data holds");
  }
  if (uint64_t(pcl_pc2.row_step) < uint64_t(pcl_pc2.point_step) * pcl_pc2.width) {
    throw pcl::InvalidConversionException(
        "point cloud row_step is smaller than width * point_step");
  }
  const uint64_t needed = uint64_t(pcl_pc2.row_step) * pcl_pc2.height;
  if (needed > pcl_pc2.data.size()) {
    throw pcl::InvalidConversionException("point cloud data is shorter than row_step * height");
  }
  pcl_pc2.data.resize(static_cast<size_t>(needed));
  for (const auto& f : pcl_pc2.fields) {
    const size_t size = pointFieldSize(f.datatype);
    const uint64_t count = f.count == 0 ? 1 : f.count;
    if (size != 0 && uint64_t(f.offset) + size * count > pcl_pc2.point_step) {
      throw pcl::InvalidConversionException("point cloud field '" + f.name +
                                            "' reaches past point_step");
    }
  }
}

}  // namespace pcl_conversions

namespace pcl {

template <typename T>
void fromROSMsg(const sensor_msgs::msg::PointCloud2& cloud, pcl::PointCloud<T>& pcl_cloud) {
  pcl::PCLPointCloud2 pcl_pc2;
  pcl_conversions::toPCL(cloud, pcl_pc2);
  pcl_conversions::checkCloudLayout(pcl_pc2);
  pcl::fromPCLPointCloud2(pcl_pc2, pcl_cloud);
}

template <typename T>
void moveFromROSMsg(sensor_msgs::msg::PointCloud2& cloud, pcl::PointCloud<T>& pcl_cloud) {
  pcl::PCLPointCloud2 pcl_pc2;
  pcl_conversions::moveToPCL(cloud, pcl_pc2);
  pcl_conversions::checkCloudLayout(pcl_pc2);
  pcl::fromPCLPointCloud2(pcl_pc2, pcl_cloud);
}

template <typename T>
void toROSMsg(const pcl::PointCloud<T>& pcl_cloud, sensor_msgs::msg::PointCloud2& cloud) {
  pcl::PCLPointCloud2 pcl_pc2;
  pcl::toPCLPointCloud2(pcl_cloud, pcl_pc2);
  pcl_conversions::moveFromPCL(pcl_pc2, cloud);
}

}  // namespace pcl
