#include "sensor_msgs/image_encodings.hpp"

#include <regex>

namespace sensor_msgs::image_encodings {

namespace {

struct Layout
{
  int channels = 0;
  int depth = 0;
};

Layout layoutOf(const std::string& e)
{
  if (e == RGB8 || e == BGR8) return {3, 8};
  if (e == RGBA8 || e == BGRA8) return {4, 8};
  if (e == RGB16 || e == BGR16) return {3, 16};
  if (e == RGBA16 || e == BGRA16) return {4, 16};
  if (e == MONO8) return {1, 8};
  if (e == MONO16) return {1, 16};
  static const std::regex generic("^(8|16|32|64)(U|S|F)C([1-4])$");
  std::smatch m;
  if (std::regex_match(e, m, generic)) {
    return {std::stoi(m[3]), std::stoi(m[1])};
  }
  return {};
}

}  // namespace

int numChannels(const std::string& encoding) { return layoutOf(encoding).channels; }
int bitDepth(const std::string& encoding) { return layoutOf(encoding).depth; }

bool isColor(const std::string& e)
{
  return e == RGB8 || e == BGR8 || e == RGBA8 || e == BGRA8 || e == RGB16 || e == BGR16 || e == RGBA16 ||
         e == BGRA16;
}

bool isMono(const std::string& e) { return e == MONO8 || e == MONO16; }

bool hasAlpha(const std::string& e) { return e == RGBA8 || e == BGRA8 || e == RGBA16 || e == BGRA16; }

}  // namespace sensor_msgs::image_encodings
