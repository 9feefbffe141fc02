#include "request_image_decode.h"

#include <opencv2/imgcodecs.hpp>

#include "decode_cost.h"
#include "image_header.h"
#include "webp_worker_decode.h"

namespace nuvexia::perception {
namespace {

RequestImageDecode NotDecoded(RequestImageOutcome outcome, std::string reason) {
  RequestImageDecode decode;
  decode.outcome = outcome;
  decode.reason = std::move(reason);
  return decode;
}

RequestImageDecode Decoded(cv::Mat image) {
  RequestImageDecode decode;
  decode.outcome = RequestImageOutcome::kDecoded;
  decode.image = std::move(image);
  return decode;
}

}  // namespace

RequestImageDecode DecodeRequestImage(const std::vector<unsigned char>& bytes) {
  const ImageHeaderRead read = ReadImageHeader(bytes.data(), bytes.size());
  if (!read.header) return NotDecoded(RequestImageOutcome::kNotDecoded, read.refusal);
  const ImageHeader& header = *read.header;
  const ImageHeaderSize& size = header.size;
  if (size.height > kMaxRequestImagePixels / size.width) {
    return NotDecoded(RequestImageOutcome::kTooLarge,
                      std::string(ImageFormatName(header.format)) + " of " +
                          std::to_string(size.width) + "x" + std::to_string(size.height) +
                          " pixels, at most " + std::to_string(kMaxRequestImagePixels));
  }
  if (auto refusal = DecodeCostRefusal(header, bytes.data(), bytes.size())) {
    return NotDecoded(RequestImageOutcome::kNotDecoded, std::move(*refusal));
  }
  if (header.format == ImageFormat::kWebp) {
    WebpWorkerDecode worker = DecodeWebpInWorker(bytes, size);
    if (worker.image.empty()) {
      return NotDecoded(RequestImageOutcome::kNotDecoded, std::move(worker.reason));
    }
    return Decoded(std::move(worker.image));
  }
  cv::Mat image;
  try {
    image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    // OpenCV's own cap (OPENCV_IO_MAX_IMAGE_PIXELS, width and height caps)
    // or an allocation it could not make.
    return NotDecoded(RequestImageOutcome::kTooLarge, std::string("decoder refused: ") + e.what());
  }
  if (image.empty()) {
    return NotDecoded(RequestImageOutcome::kNotDecoded,
                      std::string(ImageFormatName(header.format)) + " not decoded");
  }
  return Decoded(std::move(image));
}

}  // namespace nuvexia::perception
