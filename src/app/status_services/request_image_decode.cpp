#include "request_image_decode.h"

#include <opencv2/imgcodecs.hpp>

#include "image_header.h"

namespace nuvexia::perception {
namespace {

RequestImageDecode NotDecoded(RequestImageOutcome outcome, std::string reason) {
  RequestImageDecode decode;
  decode.outcome = outcome;
  decode.reason = std::move(reason);
  return decode;
}

}  // namespace

RequestImageDecode DecodeRequestImage(const std::vector<unsigned char>& bytes) {
  const ImageHeaderRead read = ReadImageHeader(bytes.data(), bytes.size());
  if (!read.header) return NotDecoded(RequestImageOutcome::kNotDecoded, read.refusal);
  const ImageHeaderSize& size = read.header->size;
  if (size.height > kMaxRequestImagePixels / size.width) {
    return NotDecoded(RequestImageOutcome::kTooLarge,
                      std::string(ImageFormatName(read.header->format)) + " of " +
                          std::to_string(size.width) + "x" + std::to_string(size.height) +
                          " pixels, at most " + std::to_string(kMaxRequestImagePixels));
  }
  RequestImageDecode decode;
  try {
    decode.image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    // OpenCV's own cap (OPENCV_IO_MAX_IMAGE_PIXELS, width and height caps)
    // or an allocation it could not make.
    return NotDecoded(RequestImageOutcome::kTooLarge, std::string("decoder refused: ") + e.what());
  }
  if (decode.image.empty()) {
    return NotDecoded(RequestImageOutcome::kNotDecoded,
                      std::string(ImageFormatName(read.header->format)) + " not decoded");
  }
  decode.outcome = RequestImageOutcome::kDecoded;
  return decode;
}

}  // namespace nuvexia::perception
