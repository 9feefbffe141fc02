#include "sensor_files.hpp"

#include <opencv2/imgcodecs.hpp>

#include "cloud_io/pcd_file.h"
#include "cv_bridge/cv_bridge.h"
#include "pcl_conversions/pcl_conversions.h"

namespace ros_cli {

namespace enc = sensor_msgs::image_encodings;

bool imageFromFile(const std::string& path, const std::string& frame_id,
                   const std::string& encoding, sensor_msgs::msg::Image& out, std::string* error) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    *error = "cannot read image file '" + path + "'";
    return false;
  }
  std::string stored;
  switch (image.type()) {
    case CV_8UC1:
      stored = enc::MONO8;
      break;
    case CV_8UC3:
      stored = enc::BGR8;
      break;
    case CV_8UC4:
      stored = enc::BGRA8;
      break;
    case CV_16UC1:
      stored = enc::TYPE_16UC1;
      break;
    case CV_32FC1:
      stored = enc::TYPE_32FC1;
      break;
    default:
      *error = "unsupported pixel type " + cv::typeToString(image.type()) + " in '" + path + "'";
      return false;
  }
  try {
    std_msgs::msg::Header header;
    header.frame_id = frame_id;
    cv_bridge::CvImageConstPtr source = std::make_shared<cv_bridge::CvImage>(header, stored, image);
    if (!encoding.empty() && encoding != stored) {
      source = cv_bridge::cvtColor(source, encoding);
      if (source->image.type() != cv_bridge::getCvType(encoding)) {
        throw cv_bridge::Exception("cannot send a " + stored + " image as " + encoding);
      }
    }
    source->toImageMsg(out);
    return true;
  } catch (const cv_bridge::Exception& e) {
    *error = e.what();
    return false;
  }
}

bool cloudFromPcdFile(const std::string& path, const std::string& frame_id,
                      sensor_msgs::msg::PointCloud2& out, std::string* error) {
  pcl::PCLPointCloud2 cloud;
  const nuvexia::perception::cloud_io::PcdRead read =
      nuvexia::perception::cloud_io::ReadPcdBlob(path, cloud);
  if (!read.ok) {
    *error = "cannot read PCD file '" + path + "': " + read.reason;
    return false;
  }
  cloud.header.frame_id = frame_id;
  pcl_conversions::moveFromPCL(cloud, out);
  return true;
}

}  // namespace ros_cli
