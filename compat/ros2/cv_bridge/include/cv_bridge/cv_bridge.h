// Images between sensor_msgs::msg::Image and cv::Mat.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "sensor_msgs/image_encodings.hpp"
#include "sensor_msgs/msg/image.hpp"
#include "std_msgs/msg/header.hpp"

namespace cv_bridge {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& what) : std::runtime_error(what) {}
};

class CvImage;
using CvImagePtr = std::shared_ptr<CvImage>;
using CvImageConstPtr = std::shared_ptr<const CvImage>;

class CvImage {
 public:
  std_msgs::msg::Header header;
  std::string encoding;
  cv::Mat image;

  CvImage() = default;
  CvImage(const std_msgs::msg::Header& header, const std::string& encoding,
          const cv::Mat& image = cv::Mat())
      : header(header), encoding(encoding), image(image) {}

  // Copies the pixels into a message; step is the packed row size. Throws
  // cv_bridge::Exception when the encoding does not fit the matrix type.
  sensor_msgs::msg::Image::SharedPtr toImageMsg() const;
  void toImageMsg(sensor_msgs::msg::Image& ros_image) const;

 protected:
  // Keeps the message alive while `image` points into its data.
  std::shared_ptr<const void> tracked_object_;

  friend CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source,
                                   const std::shared_ptr<const void>& tracked_object,
                                   const std::string& encoding);
};

// An owned copy, converted to `encoding` (empty: keep the message's).
CvImagePtr toCvCopy(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                    const std::string& encoding = std::string());
CvImagePtr toCvCopy(const sensor_msgs::msg::Image& source,
                    const std::string& encoding = std::string());

// A view of the message's pixels when no conversion is needed (the message is
// kept alive by the result), else a converted copy.
CvImageConstPtr toCvShare(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                          const std::string& encoding = std::string());
CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source,
                          const std::shared_ptr<const void>& tracked_object,
                          const std::string& encoding = std::string());

CvImagePtr cvtColor(const CvImageConstPtr& source, const std::string& encoding);

// OpenCV matrix type of an encoding; throws for an unknown one.
int getCvType(const std::string& encoding);

}  // namespace cv_bridge
