#include "cv_bridge/cv_bridge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <utility>

#include "conversion.h"

namespace enc = sensor_msgs::image_encodings;

namespace cv_bridge {

namespace {

bool hostIsBigEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// A view of the message's pixels after checking that the declared size is
// the data's: a malformed message must not make us read past its buffer,
// and an image without pixels is refused as Humble refuses it.
cv::Mat viewOf(const sensor_msgs::msg::Image& msg) {
  const int type = getCvType(msg.encoding);
  if (msg.height == 0 || msg.width == 0) {
    throw Exception("Image is empty: " + std::to_string(msg.width) + " x " +
                    std::to_string(msg.height) + " pixels");
  }
  const uint64_t row_bytes = uint64_t(msg.width) * CV_ELEM_SIZE(type);
  if (msg.step < row_bytes) {
    throw Exception("Image step " + std::to_string(msg.step) + " is smaller than a row of " +
                    std::to_string(msg.width) + " " + msg.encoding + " pixels");
  }
  if (uint64_t(msg.step) * msg.height != msg.data.size()) {
    throw Exception("Image data holds " + std::to_string(msg.data.size()) + " bytes, " +
                    std::to_string(uint64_t(msg.step) * msg.height) +
                    " expected from step and height");
  }
  if (msg.height > uint32_t(INT32_MAX) || msg.width > uint32_t(INT32_MAX)) {
    throw Exception("Image too large");
  }
  return cv::Mat(static_cast<int>(msg.height), static_cast<int>(msg.width), type,
                 const_cast<uint8_t*>(msg.data.data()), msg.step);
}

bool needsByteSwap(const sensor_msgs::msg::Image& msg) {
  return CV_ELEM_SIZE1(getCvType(msg.encoding)) > 1 && (msg.is_bigendian != 0) != hostIsBigEndian();
}

void byteSwap(cv::Mat& m) {
  const size_t elem = CV_ELEM_SIZE1(m.type());
  for (int r = 0; r < m.rows; ++r) {
    uint8_t* p = m.ptr<uint8_t>(r);
    const size_t n = size_t(m.cols) * m.channels();
    for (size_t i = 0; i < n; ++i, p += elem) {
      std::reverse(p, p + elem);
    }
  }
}

bool needsConversion(const std::string& from, const std::string& to) {
  return !to.empty() && to != from;
}

// An owned copy of `pixels` (encoding `from`) in encoding `to`.
CvImagePtr copyInEncoding(const cv::Mat& pixels, const std_msgs::msg::Header& header,
                          const std::string& from, const std::string& to) {
  auto out = std::make_shared<CvImage>();
  out->header = header;
  if (needsConversion(from, to)) {
    out->encoding = to;
    out->image = detail::ConvertEncoding(pixels, from, to);
  } else {
    out->encoding = from;
    pixels.copyTo(out->image);
  }
  return out;
}

}  // namespace

int getCvType(const std::string& e) {
  if (e == enc::BGR8 || e == enc::RGB8) return CV_8UC3;
  if (e == enc::BGRA8 || e == enc::RGBA8) return CV_8UC4;
  if (e == enc::MONO8) return CV_8UC1;
  if (e == enc::MONO16) return CV_16UC1;
  if (e == enc::BGR16 || e == enc::RGB16) return CV_16UC3;
  if (e == enc::BGRA16 || e == enc::RGBA16) return CV_16UC4;
  if (enc::isBayer(e)) return enc::bitDepth(e) == 8 ? CV_8UC1 : CV_16UC1;
  if (e == enc::YUV422 || e == enc::YUV422_YUY2) return CV_8UC2;
  static const std::regex generic("^(8|16|32|64)(U|S|F)C([1-4])$");
  std::smatch m;
  if (std::regex_match(e, m, generic)) {
    static const std::map<std::string, int> depths = {
        {"8U", CV_8U},   {"8S", CV_8S},   {"16U", CV_16U}, {"16S", CV_16S},
        {"32S", CV_32S}, {"32F", CV_32F}, {"64F", CV_64F}};
    auto it = depths.find(m[1].str() + m[2].str());
    if (it != depths.end()) {
      return CV_MAKETYPE(it->second, std::stoi(m[3]));
    }
  }
  throw Exception("Unrecognized image encoding [" + e + "]");
}

void CvImage::toImageMsg(sensor_msgs::msg::Image& ros_image) const {
  ros_image.header = header;
  ros_image.encoding = encoding;
  ros_image.is_bigendian = hostIsBigEndian() ? 1 : 0;
  if (image.empty()) {
    ros_image.height = ros_image.width = ros_image.step = 0;
    ros_image.data.clear();
    return;
  }
  if (getCvType(encoding) != image.type()) {
    throw Exception("Encoding [" + encoding + "] does not match the image type " +
                    cv::typeToString(image.type()));
  }
  if (image.dims != 2) {
    throw Exception("Only two-dimensional images can be sent");
  }
  ros_image.height = static_cast<uint32_t>(image.rows);
  ros_image.width = static_cast<uint32_t>(image.cols);
  const size_t row_bytes = size_t(image.cols) * image.elemSize();
  ros_image.step = static_cast<uint32_t>(row_bytes);
  ros_image.data.resize(row_bytes * image.rows);
  if (image.isContinuous()) {
    std::memcpy(ros_image.data.data(), image.data, ros_image.data.size());
  } else {
    for (int r = 0; r < image.rows; ++r) {
      std::memcpy(ros_image.data.data() + r * row_bytes, image.ptr(r), row_bytes);
    }
  }
}

sensor_msgs::msg::Image::SharedPtr CvImage::toImageMsg() const {
  auto msg = std::make_shared<sensor_msgs::msg::Image>();
  toImageMsg(*msg);
  return msg;
}

CvImagePtr toCvCopy(const sensor_msgs::msg::Image& source, const std::string& encoding) {
  cv::Mat pixels = viewOf(source);
  if (needsByteSwap(source)) {
    pixels = pixels.clone();
    byteSwap(pixels);
  }
  return copyInEncoding(pixels, source.header, source.encoding, encoding);
}

CvImagePtr toCvCopy(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                    const std::string& encoding) {
  if (!source) throw Exception("toCvCopy: null image message");
  return toCvCopy(*source, encoding);
}

CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source,
                          const std::shared_ptr<const void>& tracked_object,
                          const std::string& encoding) {
  if (needsConversion(source.encoding, encoding) || needsByteSwap(source)) {
    return toCvCopy(source, encoding);
  }
  auto out = std::make_shared<CvImage>();
  out->header = source.header;
  out->encoding = encoding.empty() ? source.encoding : encoding;
  out->image = viewOf(source);
  out->tracked_object_ = tracked_object;
  return out;
}

CvImageConstPtr toCvShare(const sensor_msgs::msg::Image::ConstSharedPtr& source,
                          const std::string& encoding) {
  if (!source) throw Exception("toCvShare: null image message");
  return toCvShare(*source, source, encoding);
}

CvImagePtr cvtColor(const CvImageConstPtr& source, const std::string& encoding) {
  if (!source) throw Exception("cvtColor: null image");
  return copyInEncoding(source->image, source->header, source->encoding, encoding);
}

}  // namespace cv_bridge
