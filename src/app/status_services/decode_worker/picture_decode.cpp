#include "picture_decode.h"

#include <exception>
#include <new>

#include <opencv2/imgcodecs.hpp>

namespace nuvexia::perception::decode_worker {
namespace {

PictureDecode Ended(JobEnd end, std::string detail = {}) {
  PictureDecode decode;
  decode.end = end;
  decode.detail = std::move(detail);
  return decode;
}

}  // namespace

PictureDecode DecodePicture(const unsigned char* bytes, std::size_t size, uint32_t width,
                            uint32_t height, unsigned char* out) {
  const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
  // The decoder writes straight into the output buffer when the picture has
  // the header's size (the usual case); a turned picture comes back apart.
  cv::Mat target(static_cast<int>(height), static_cast<int>(width), CV_8UC3, out);
  cv::Mat picture;
  try {
    picture = cv::imdecode(encoded, cv::IMREAD_COLOR, &target);
  } catch (const std::bad_alloc&) {
    return Ended(JobEnd::kMemoryLimit);
  } catch (const cv::Exception& e) {
    return Ended(JobEnd::kDecoderRefused, e.what());
  } catch (const std::exception& e) {
    return Ended(JobEnd::kNoPicture, e.what());
  }
  if (picture.empty()) return Ended(JobEnd::kNoPicture);
  const uint64_t pixels = uint64_t{width} * height;
  if (picture.type() != CV_8UC3 || picture.total() != pixels) {
    return Ended(JobEnd::kNoPicture, "decoded picture of " + std::to_string(picture.cols) + "x" +
                                         std::to_string(picture.rows) +
                                         " pixels, not the header's");
  }
  if (picture.data != out) picture.copyTo(cv::Mat(picture.rows, picture.cols, CV_8UC3, out));
  PictureDecode decode;
  decode.end = JobEnd::kDecoded;
  decode.rows = static_cast<uint32_t>(picture.rows);
  decode.cols = static_cast<uint32_t>(picture.cols);
  return decode;
}

}  // namespace nuvexia::perception::decode_worker
