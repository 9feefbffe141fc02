// JPEGs of a real encoder, damaged, through the decode worker: a file whose
// decoder made pixels up (its warning says so) is refused with the
// decoder's words, whether or not an end marker follows the damage, and
// the worker goes on; padding the decoder passes over decodes to the
// pixels of in-process decoding.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgcodecs.hpp>

#include "damaged_jpegs.h"
#include "decode_worker.h"
#include "dirt_world.h"
#include "image_header.h"

namespace status_test {
namespace damaged_jpeg {
namespace {

np::WorkerDecode Decode(np::DecodeWorker& worker, const ImageBytes& bytes) {
  const auto read = np::ReadImageHeader(bytes.data(), bytes.size());
  return worker.Decode(bytes.data(), bytes.size(),
                       read.header ? read.header->size : np::ImageHeaderSize{});
}

TEST(DamagedJpeg, RefusedWithTheDecodersWordsPaddingDecodes) {
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1088;
  std::vector<DamagedJpeg> rows = DamagedJpegs(kWidth, kHeight);
  const cv::Mat camera = CameraLikePicture(kWidth, kHeight);
  const ImageBytes baseline = Encoded(".jpg", camera, {cv::IMWRITE_JPEG_QUALITY, 90});
  const char* kEnds = "JPEG not decoded: JPEG data ends before its picture is read";
  rows.push_back({"16x16 data under a 4000x4000 frame",
                  JpegFrameResized(Encoded(".jpg", CameraLikePicture(16, 16)), 4000, 4000),
                  "JPEG not decoded: Corrupt JPEG data: premature end of data segment"});
  // Cut without an end marker (the node refuses it before the worker).
  rows.push_back({"baseline cut at 50 %, no end marker", JpegScanCut(baseline, 0.5), kEnds});

  np::DecodeLimits roomy;
  roomy.cpu_seconds = 30;
  roomy.wall_seconds = 60;
  np::DecodeWorker worker(kImageWorker, roomy);
  ASSERT_FALSE(worker.Start());
  const pid_t pid = worker.pid();
  for (const DamagedJpeg& row : rows) {
    SCOPED_TRACE(row.name);
    // In this process libjpeg hands back a whole picture for each.
    const cv::Mat in_process = cv::imdecode(row.bytes, cv::IMREAD_COLOR);
    ASSERT_FALSE(in_process.empty());
    const np::WorkerDecode decode = Decode(worker, row.bytes);
    if (row.said == nullptr) {
      ASSERT_EQ(decode.end, np::WorkerDecodeEnd::kDecoded) << decode.reason;
      EXPECT_EQ(cv::norm(decode.image, in_process, cv::NORM_INF), 0.0);
    } else {
      EXPECT_EQ(decode.end, np::WorkerDecodeEnd::kNoPicture);
      // The worker's reason is the decoder's words; the request's adds the format.
      EXPECT_EQ((kJpegNotDecoded + decode.reason).rfind(row.said, 0), 0u) << decode.reason;
      EXPECT_TRUE(decode.image.empty());
    }
    EXPECT_EQ(worker.pid(), pid);  // refused by the decoder's error path, not by a death
  }
}

}  // namespace
}  // namespace damaged_jpeg
}  // namespace status_test
