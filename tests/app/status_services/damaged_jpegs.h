// JPEG files of a real encoder (OpenCV's writer, libjpeg underneath),
// damaged as transfers and cameras damage them: libjpeg decodes each of the
// first kind with a warning and makes the missing pixels up, and loses
// nothing over the second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "crafted_images.h"

namespace status_test {

// Where marker `code` (the byte after FF) is found at or after `from`;
// npos when it is not.
inline std::size_t FindJpegMarker(const ImageBytes& jpeg, unsigned char code,
                                  std::size_t from = 2) {
  for (std::size_t at = from; at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == code) return at;
  }
  return std::string::npos;
}

// Past the SOS segment at `sos`: where its entropy-coded data begins.
inline std::size_t ScanDataStart(const ImageBytes& jpeg, std::size_t sos) {
  return sos + 2 + ((std::size_t{jpeg[sos + 2]} << 8) | jpeg[sos + 3]);
}

// The first scan's data cut at `fraction` of its length, an end marker
// right after (a transfer cut short, the end written by the receiver).
inline ImageBytes JpegScanCutWithEnd(const ImageBytes& jpeg, double fraction) {
  const std::size_t data = ScanDataStart(jpeg, FindJpegMarker(jpeg, 0xDA));
  const std::size_t end = FindJpegMarker(jpeg, 0xD9, data);
  std::size_t cut = data + static_cast<std::size_t>(fraction * static_cast<double>(end - data));
  if (jpeg[cut - 1] == 0xFF) --cut;  // not inside a stuffed zero
  ImageBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The same cut without the end marker.
inline ImageBytes JpegScanCut(const ImageBytes& jpeg, double fraction) {
  ImageBytes out = JpegScanCutWithEnd(jpeg, fraction);
  out.resize(out.size() - 2);
  return out;
}

// A frame header declaring `width` x `height` over the data of the picture
// encoded.
inline ImageBytes JpegFrameResized(ImageBytes jpeg, int width, int height) {
  const std::size_t sof = FindJpegMarker(jpeg, 0xC0);
  jpeg[sof + 5] = static_cast<unsigned char>(height >> 8);
  jpeg[sof + 6] = static_cast<unsigned char>(height);
  jpeg[sof + 7] = static_cast<unsigned char>(width >> 8);
  jpeg[sof + 8] = static_cast<unsigned char>(width);
  return jpeg;
}

// Restart intervals `first` to `last` (counted from 0) taken out with the
// restart markers that end them: the decoder meets the marker after `last`
// where it waits for the one after `first - 1`.
inline ImageBytes JpegRestartIntervalsRemoved(const ImageBytes& jpeg, int first, int last) {
  std::vector<std::size_t> ends;  // past each restart marker, in order
  for (std::size_t at = ScanDataStart(jpeg, FindJpegMarker(jpeg, 0xDA)); at + 1 < jpeg.size();
       ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7) ends.push_back(at + 2);
  }
  ImageBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(ends.at(first - 1)));
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(ends.at(last)), jpeg.end());
  return out;
}

// A progressive file without its first scan (the DC coefficients' first
// pass): what follows refines coefficients no scan began.
inline ImageBytes JpegFirstScanRemoved(const ImageBytes& jpeg) {
  const std::size_t sos = FindJpegMarker(jpeg, 0xDA);
  // The scan's data ends at the first marker other than a stuffed zero or
  // a restart marker.
  std::size_t next = ScanDataStart(jpeg, sos);
  const auto ends_scan = [&](std::size_t at) {
    const unsigned char code = jpeg[at + 1];
    return jpeg[at] == 0xFF && code != 0x00 && (code < 0xD0 || code > 0xD7);
  };
  while (next + 1 < jpeg.size() && !ends_scan(next)) ++next;
  ImageBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos));
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(next), jpeg.end());
  return out;
}

// `bytes` of zeros put in before marker `code`, as some cameras pad.
inline ImageBytes JpegPaddedBefore(const ImageBytes& jpeg, unsigned char code, std::size_t bytes) {
  const std::size_t at = FindJpegMarker(jpeg, code);
  ImageBytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), bytes, 0x00);
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

struct DamagedJpeg {
  const char* name;
  ImageBytes bytes;
  // The start of the request's reason, "JPEG not decoded: " and libjpeg's
  // warning (refused); nullptr: decoded.
  const char* said;
};

inline constexpr char kJpegNotDecoded[] = "JPEG not decoded: ";

// Every kind, from camera-like pictures of `width` x `height` (a multiple
// of 16 each way, at least 256 x 160).
inline std::vector<DamagedJpeg> DamagedJpegs(int width, int height) {
  const cv::Mat camera = CameraLikePicture(width, height);
  const ImageBytes baseline = Encoded(".jpg", camera, {cv::IMWRITE_JPEG_QUALITY, 90});
  // A restart interval of one MCU row.
  const ImageBytes restarts = Encoded(
      ".jpg", camera, {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_RST_INTERVAL, width / 16});
  const ImageBytes progressive = Encoded(".jpg", camera, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  const ImageBytes small =
      Encoded(".jpg", CameraLikePicture(16, 16), {cv::IMWRITE_JPEG_QUALITY, 90});
  const char* kPrematureEnd = "JPEG not decoded: Corrupt JPEG data: premature end of data segment";
  return {
      {"baseline cut at 10 %, end marker after", JpegScanCutWithEnd(baseline, 0.1), kPrematureEnd},
      {"baseline cut at 50 %, end marker after", JpegScanCutWithEnd(baseline, 0.5), kPrematureEnd},
      {"baseline cut at 90 %, end marker after", JpegScanCutWithEnd(baseline, 0.9), kPrematureEnd},
      {"progressive cut at 50 %, end marker after", JpegScanCutWithEnd(progressive, 0.5),
       kPrematureEnd},
      {"16x16 data under a larger frame", JpegFrameResized(small, width, height), kPrematureEnd},
      {"restart intervals 4 to 10 removed", JpegRestartIntervalsRemoved(restarts, 3, 9),
       "JPEG not decoded: Corrupt JPEG data: found marker 0xd2 instead of RST3"},
      {"progressive without its first DC scan", JpegFirstScanRemoved(progressive),
       "JPEG not decoded: Inconsistent progression sequence"},
      {"64 bytes before its quantisation tables", JpegPaddedBefore(baseline, 0xDB, 64), nullptr},
      {"16 bytes between its scan and its end marker", JpegPaddedBefore(baseline, 0xD9, 16),
       nullptr},
  };
}

}  // namespace status_test
