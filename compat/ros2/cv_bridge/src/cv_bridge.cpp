#include "cv_bridge/cv_bridge.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace enc = sensor_msgs::image_encodings;

namespace cv_bridge {

namespace {

bool hostIsBigEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// A generic type name ("8UC3") says nothing about colour order, so it can
// stand for any encoding of the same matrix type.
bool isGeneric(const std::string& e) { return !enc::isColor(e) && !enc::isMono(e); }

// cvtColor code from -> to, or -1 when there is none.
int colorConversion(const std::string& from, const std::string& to) {
  static const std::map<std::pair<std::string, std::string>, int> codes = {
      {{enc::BGR8, enc::RGB8}, cv::COLOR_BGR2RGB},
      {{enc::RGB8, enc::BGR8}, cv::COLOR_RGB2BGR},
      {{enc::BGR8, enc::BGRA8}, cv::COLOR_BGR2BGRA},
      {{enc::BGR8, enc::RGBA8}, cv::COLOR_BGR2RGBA},
      {{enc::RGB8, enc::RGBA8}, cv::COLOR_RGB2RGBA},
      {{enc::RGB8, enc::BGRA8}, cv::COLOR_RGB2BGRA},
      {{enc::BGRA8, enc::BGR8}, cv::COLOR_BGRA2BGR},
      {{enc::BGRA8, enc::RGB8}, cv::COLOR_BGRA2RGB},
      {{enc::RGBA8, enc::RGB8}, cv::COLOR_RGBA2RGB},
      {{enc::RGBA8, enc::BGR8}, cv::COLOR_RGBA2BGR},
      {{enc::BGRA8, enc::RGBA8}, cv::COLOR_BGRA2RGBA},
      {{enc::RGBA8, enc::BGRA8}, cv::COLOR_RGBA2BGRA},
      {{enc::MONO8, enc::BGR8}, cv::COLOR_GRAY2BGR},
      {{enc::MONO8, enc::RGB8}, cv::COLOR_GRAY2RGB},
      {{enc::MONO8, enc::BGRA8}, cv::COLOR_GRAY2BGRA},
      {{enc::MONO8, enc::RGBA8}, cv::COLOR_GRAY2RGBA},
      {{enc::BGR8, enc::MONO8}, cv::COLOR_BGR2GRAY},
      {{enc::RGB8, enc::MONO8}, cv::COLOR_RGB2GRAY},
      {{enc::BGRA8, enc::MONO8}, cv::COLOR_BGRA2GRAY},
      {{enc::RGBA8, enc::MONO8}, cv::COLOR_RGBA2GRAY},
  };
  auto it = codes.find({from, to});
  return it == codes.end() ? -1 : it->second;
}

bool needsConversion(const std::string& from, const std::string& to) {
  if (to.empty() || to == from) return false;
  if ((isGeneric(from) || isGeneric(to)) && getCvType(from) == getCvType(to)) return false;
  return true;
}

cv::Mat convert(const cv::Mat& src, const std::string& from, const std::string& to) {
  const int code = colorConversion(from, to);
  if (code < 0) {
    throw Exception("Unsupported conversion from [" + from + "] to [" + to + "]");
  }
  cv::Mat out;
  cv::cvtColor(src, out, code);
  return out;
}

// A view of the message's pixels after checking that the declared size fits
// the data: a malformed message must not make us read past its buffer.
cv::Mat viewOf(const sensor_msgs::msg::Image& msg) {
  const int type = getCvType(msg.encoding);
  if (msg.height == 0 || msg.width == 0) {
    return cv::Mat(0, 0, type);
  }
  const uint64_t row_bytes = uint64_t(msg.width) * CV_ELEM_SIZE(type);
  if (msg.step < row_bytes) {
    throw Exception("Image step " + std::to_string(msg.step) + " is smaller than a row of " +
                    std::to_string(msg.width) + " " + msg.encoding + " pixels");
  }
  if (uint64_t(msg.step) * msg.height > msg.data.size()) {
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

}  // namespace

int getCvType(const std::string& e) {
  if (e == enc::BGR8 || e == enc::RGB8) return CV_8UC3;
  if (e == enc::BGRA8 || e == enc::RGBA8) return CV_8UC4;
  if (e == enc::MONO8) return CV_8UC1;
  if (e == enc::MONO16) return CV_16UC1;
  if (e == enc::BGR16 || e == enc::RGB16) return CV_16UC3;
  if (e == enc::BGRA16 || e == enc::RGBA16) return CV_16UC4;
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
  cv::Mat view = viewOf(source);
  auto out = std::make_shared<CvImage>();
  out->header = source.header;
  out->encoding = encoding.empty() ? source.encoding : encoding;
  cv::Mat pixels = view;
  if (needsByteSwap(source)) {
    pixels = view.clone();
    byteSwap(pixels);
  }
  if (needsConversion(source.encoding, encoding)) {
    out->image = convert(pixels, source.encoding, encoding);
  } else {
    out->image = pixels.data == view.data ? view.clone() : pixels;
  }
  return out;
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
  auto out = std::make_shared<CvImage>(source->header, encoding);
  out->image = needsConversion(source->encoding, encoding)
                   ? convert(source->image, source->encoding, encoding)
                   : source->image.clone();
  return out;
}

}  // namespace cv_bridge
