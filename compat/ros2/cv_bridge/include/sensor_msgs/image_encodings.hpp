// Names of image encodings and what they mean for the pixel layout.
#pragma once

#include <regex>
#include <string>

namespace sensor_msgs::image_encodings {

const std::string RGB8 = "rgb8";
const std::string RGBA8 = "rgba8";
const std::string RGB16 = "rgb16";
const std::string RGBA16 = "rgba16";
const std::string BGR8 = "bgr8";
const std::string BGRA8 = "bgra8";
const std::string BGR16 = "bgr16";
const std::string BGRA16 = "bgra16";
const std::string MONO8 = "mono8";
const std::string MONO16 = "mono16";

const std::string BAYER_RGGB8 = "bayer_rggb8";
const std::string BAYER_BGGR8 = "bayer_bggr8";
const std::string BAYER_GBRG8 = "bayer_gbrg8";
const std::string BAYER_GRBG8 = "bayer_grbg8";
const std::string BAYER_RGGB16 = "bayer_rggb16";
const std::string BAYER_BGGR16 = "bayer_bggr16";
const std::string BAYER_GBRG16 = "bayer_gbrg16";
const std::string BAYER_GRBG16 = "bayer_grbg16";

// Packed 4:2:2, two bytes a pixel: UYVY and YUYV byte order.
const std::string YUV422 = "yuv422";
const std::string YUV422_YUY2 = "yuv422_yuy2";

const std::string TYPE_8UC1 = "8UC1";
const std::string TYPE_8UC2 = "8UC2";
const std::string TYPE_8UC3 = "8UC3";
const std::string TYPE_8UC4 = "8UC4";
const std::string TYPE_8SC1 = "8SC1";
const std::string TYPE_16UC1 = "16UC1";
const std::string TYPE_16UC3 = "16UC3";
const std::string TYPE_16SC1 = "16SC1";
const std::string TYPE_32SC1 = "32SC1";
const std::string TYPE_32FC1 = "32FC1";
const std::string TYPE_32FC3 = "32FC3";
const std::string TYPE_64FC1 = "64FC1";

// Channel count and bits per channel; 0 for an unknown encoding.
namespace detail {

struct Layout {
  int channels = 0;
  int depth = 0;
};

inline Layout layoutOf(const std::string& e) {
  if (e == RGB8 || e == BGR8) return {3, 8};
  if (e == RGBA8 || e == BGRA8) return {4, 8};
  if (e == RGB16 || e == BGR16) return {3, 16};
  if (e == RGBA16 || e == BGRA16) return {4, 16};
  if (e == MONO8) return {1, 8};
  if (e == MONO16) return {1, 16};
  if (e == BAYER_RGGB8 || e == BAYER_BGGR8 || e == BAYER_GBRG8 || e == BAYER_GRBG8) return {1, 8};
  if (e == BAYER_RGGB16 || e == BAYER_BGGR16 || e == BAYER_GBRG16 || e == BAYER_GRBG16) {
    return {1, 16};
  }
  if (e == YUV422 || e == YUV422_YUY2) return {2, 8};
  static const std::regex generic("^(8|16|32|64)(U|S|F)C([1-4])$");
  std::smatch m;
  if (std::regex_match(e, m, generic)) {
    return {std::stoi(m[3]), std::stoi(m[1])};
  }
  return {};
}

}  // namespace detail

inline int numChannels(const std::string& encoding) { return detail::layoutOf(encoding).channels; }
inline int bitDepth(const std::string& encoding) { return detail::layoutOf(encoding).depth; }

inline bool isColor(const std::string& e) {
  return e == RGB8 || e == BGR8 || e == RGBA8 || e == BGRA8 || e == RGB16 || e == BGR16 ||
         e == RGBA16 || e == BGRA16;
}

inline bool isMono(const std::string& e) { return e == MONO8 || e == MONO16; }

inline bool isBayer(const std::string& e) {
  return e == BAYER_RGGB8 || e == BAYER_BGGR8 || e == BAYER_GBRG8 || e == BAYER_GRBG8 ||
         e == BAYER_RGGB16 || e == BAYER_BGGR16 || e == BAYER_GBRG16 || e == BAYER_GRBG16;
}

inline bool hasAlpha(const std::string& e) {
  return e == RGBA8 || e == BGRA8 || e == RGBA16 || e == BGRA16;
}

}  // namespace sensor_msgs::image_encodings
