#include "request_image_decode.h"

#include "decode_cost.h"
#include "image_header.h"

namespace nuvexia::perception {
namespace {

RequestImageDecode NotDecoded(RequestImageOutcome outcome, std::string reason) {
  RequestImageDecode decode;
  decode.outcome = outcome;
  decode.reason = std::move(reason);
  return decode;
}

RequestImageOutcome OutcomeOf(WorkerDecodeEnd end) {
  switch (end) {
    case WorkerDecodeEnd::kDecoded:
      return RequestImageOutcome::kDecoded;
    case WorkerDecodeEnd::kNoPicture:
      return RequestImageOutcome::kNotDecoded;
    case WorkerDecodeEnd::kDecoderRefused:
      return RequestImageOutcome::kTooLarge;
    case WorkerDecodeEnd::kLimit:
    case WorkerDecodeEnd::kCause:
    case WorkerDecodeEnd::kFault:
      return RequestImageOutcome::kRefused;
  }
  return RequestImageOutcome::kRefused;
}

}  // namespace

RequestImageDecode DecodeRequestImage(const std::vector<unsigned char>& bytes,
                                      DecodeWorker& worker) {
  const ImageHeaderRead read = ReadImageHeader(bytes.data(), bytes.size());
  if (!read.header) return NotDecoded(RequestImageOutcome::kNotAnImage, read.refusal);
  const ImageHeader& header = *read.header;
  const ImageHeaderSize& size = header.size;
  const std::string format = ImageFormatName(header.format);
  if (size.height > kMaxRequestImagePixels / size.width) {
    return NotDecoded(RequestImageOutcome::kTooLarge, format + " of " + std::to_string(size.width) +
                                                          "x" + std::to_string(size.height) +
                                                          " pixels, at most " +
                                                          std::to_string(kMaxRequestImagePixels));
  }
  PngStreams png;
  if (auto refusal = DecodeCostRefusal(header, bytes.data(), bytes.size(), &png)) {
    return NotDecoded(RequestImageOutcome::kRefused, std::move(*refusal));
  }
  WorkerDecode worked = worker.Decode(bytes.data(), bytes.size(), size, png);
  RequestImageDecode decode;
  decode.outcome = OutcomeOf(worked.end);
  decode.image = std::move(worked.image);
  decode.warnings = std::move(worked.warnings);
  decode.warning_bytes_dropped = worked.warning_bytes_dropped;
  decode.cpu_seconds = worked.cpu_seconds;
  decode.peak_growth_kb = worked.peak_growth_kb;
  switch (worked.end) {
    case WorkerDecodeEnd::kDecoded:
      break;
    case WorkerDecodeEnd::kNoPicture:
      decode.reason = format + " not decoded" + (worked.reason.empty() ? "" : ": " + worked.reason);
      break;
    case WorkerDecodeEnd::kDecoderRefused:
      // OpenCV's own caps (OPENCV_IO_MAX_IMAGE_PIXELS, width and height).
      decode.reason = "decoder refused: " + worked.reason;
      break;
    case WorkerDecodeEnd::kLimit:
    case WorkerDecodeEnd::kCause:
    case WorkerDecodeEnd::kFault:
      decode.reason = std::move(worked.reason);
      break;
  }
  return decode;
}

}  // namespace nuvexia::perception
