// The bounds on what the decoders spend beyond the pixels, each against the
// library it guards: libjpeg's own scan reading, libpng's own decoding of
// the files on either side of a bound, libwebp in its worker.
#include <gtest/gtest.h>

#include <csetjmp>

#include <opencv2/imgcodecs.hpp>

#include "costly_images.h"
#include "decode_cost.h"
#include "request_image_decode.h"
#include "webp_worker_decode.h"

namespace status_test {
namespace decode_cost {
namespace {

namespace np = nuvexia::perception;

struct JpegErrorJump {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

void Quiet(j_common_ptr) {}

// The scans libjpeg itself reads up to its end of input, in buffered-image
// mode; -1 on its error.
int LibjpegScans(const ImageBytes& bytes) {
  jpeg_decompress_struct info;
  JpegErrorJump error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JumpOnError;
  error.manager.output_message = Quiet;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return -1;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);  // stops at the first scan
  info.buffered_image = TRUE;
  jpeg_start_decompress(&info);
  int scans = 1;
  for (int status;
       (status = jpeg_consume_input(&info)) != JPEG_REACHED_EOI && status != JPEG_SUSPENDED;) {
    if (status == JPEG_REACHED_SOS) ++scans;
  }
  jpeg_destroy_decompress(&info);
  return scans;
}

int ScanMarkerPairs(const ImageBytes& bytes) {
  int pairs = 0;
  for (std::size_t i = 1; i < bytes.size(); ++i) pairs += bytes[i - 1] == 0xFF && bytes[i] == 0xDA;
  return pairs;
}

TEST(JpegScanWalk, CountsTheScansLibjpegReads) {
  cv::Mat noise(64, 96, CV_8UC3);
  cv::randu(noise, 0, 255);
  const ImageBytes progressive = Encoded(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  ImageBytes garbage_between = progressive;  // bytes libjpeg skips before a marker
  garbage_between.insert(garbage_between.begin() + 2, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF});
  const struct {
    const char* name;
    ImageBytes bytes;
  } cases[] = {
      {"baseline", Encoded(".jpg", noise)},
      {"progressive", progressive},
      {"progressive with restart markers",
       Encoded(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
      {"bytes between segments", garbage_between},
      {"a scan repeated to 40", JpegScansRepeated(progressive, 40)},
      {"motion photo", MotionPhoto(progressive, std::size_t{1} << 20)},
      {"no EOI", ImageBytes(progressive.begin(), progressive.end() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = np::ReadJpegFrame(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(frame);
    const np::JpegScans walk = np::WalkJpegScans(c.bytes.data(), c.bytes.size(), *frame);
    EXPECT_EQ(walk.scans, LibjpegScans(c.bytes));
    EXPECT_GT(walk.blocks, 0u);
  }
  // The video after the motion photo's end holds more FF DA pairs than the
  // bound; the EXIF thumbnail's own EOI did not end the walk early.
  const ImageBytes motion = MotionPhoto(progressive, std::size_t{8} << 20);
  EXPECT_GT(ScanMarkerPairs(motion), np::kMaxJpegScans);
  const auto frame = np::ReadJpegFrame(motion.data(), motion.size());
  EXPECT_EQ(np::WalkJpegScans(motion.data(), motion.size(), *frame).scans,
            LibjpegScans(progressive));
}

// Each scan is counted at the blocks of its components: a grey 4000 x 4000
// picture passes over 250000 blocks per scan.
TEST(JpegDecodeCost, RefusesArithmeticCodingAndScansBeyondTheBlockBound) {
  const ImageBytes grey = LibjpegFlatPicture(4000, 4000, 1, false, true);
  const int fitting = static_cast<int>(np::kMaxJpegScanBlocks / 250'000);
  const ImageBytes at_bound = JpegScansRepeated(grey, fitting);
  const ImageBytes beyond = JpegScansRepeated(grey, fitting + 1);
  EXPECT_FALSE(np::JpegDecodeCostRefusal(at_bound.data(), at_bound.size()));
  const auto refusal = np::JpegDecodeCostRefusal(beyond.data(), beyond.size());
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("blocks"), std::string::npos) << *refusal;
  // A colour picture at the pixel bound, progressive as libjpeg writes it.
  const ImageBytes colour = LibjpegFlatPicture(4000, 4000, 3, false, true);
  EXPECT_FALSE(np::JpegDecodeCostRefusal(colour.data(), colour.size()));

  const ImageBytes huffman = LibjpegFlatPicture(64, 48, 3, false, false);
  const ImageBytes arithmetic = LibjpegFlatPicture(64, 48, 3, true, false);
  ASSERT_EQ(cv::imdecode(arithmetic, cv::IMREAD_COLOR).size(), cv::Size(64, 48));
  EXPECT_FALSE(np::JpegDecodeCostRefusal(huffman.data(), huffman.size()));
  EXPECT_EQ(np::JpegDecodeCostRefusal(arithmetic.data(), arithmetic.size()),
            "arithmetic-coded JPEG");
}

// Files on either side of each bound, all of which libpng decodes.
TEST(PngDecodeCost, EachBoundRefusesOnlyBeyondIt) {
  const auto parts = [](uint32_t side, bool interlaced, std::size_t image_bytes, int texts,
                        std::size_t exif) {
    PngParts p;
    p.width = p.height = side;
    p.interlaced = interlaced;
    p.image_bytes = image_bytes;
    p.text_chunks = texts;
    p.text_bytes = 1000;
    p.exif_bytes = exif;
    return p;
  };
  const struct {
    const char* name;
    PngParts parts;
    bool decoded;
  } cases[] = {
      {"1x1, its image data", parts(1, false, 2, 0, 0), true},
      {"1x1, one byte more", parts(1, false, 3, 0, 0), false},
      {"3x3 interlaced, its image data", parts(3, true, 15, 0, 0), true},
      {"3x3 interlaced, one byte more", parts(3, true, 16, 0, 0), false},
      {"zTXt chunks at the bound", parts(1, false, 2, np::kMaxPngCompressedChunks, 0), true},
      {"one zTXt chunk more", parts(1, false, 2, np::kMaxPngCompressedChunks + 1, 0), false},
      {"eXIf at the bound", parts(1, false, 2, 0, np::kMaxPngExifBytes), true},
      {"eXIf one byte more", parts(1, false, 2, 0, np::kMaxPngExifBytes + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageBytes png = CraftedPng(c.parts);
    ASSERT_FALSE(cv::imdecode(png, cv::IMREAD_COLOR).empty());
    const np::RequestImageDecode decode = np::DecodeRequestImage(png);
    EXPECT_EQ(decode.outcome == np::RequestImageOutcome::kDecoded, c.decoded) << decode.reason;
  }
}

// A lossless WebP of 4096 prefix-code groups takes libwebp about 48 MB of
// address space: it decodes within the worker's default limits and not
// within less memory or time.
TEST(WebpWorkerDecode, TheWorkersLimitsDecide) {
  const ImageBytes webp = WebpLosslessManyGroups(256, 256);
  const np::ImageHeaderSize size{256, 256};
  const np::WebpWorkerDecode roomy = np::DecodeWebpInWorker(webp, size);
  EXPECT_EQ(roomy.image.size(), cv::Size(256, 256)) << roomy.reason;

  np::WorkerLimits little_memory;
  little_memory.memory_bytes = 16 << 20;
  const np::WebpWorkerDecode refused = np::DecodeWebpInWorker(webp, size, little_memory);
  EXPECT_TRUE(refused.image.empty());
  EXPECT_NE(refused.reason.find("memory"), std::string::npos) << refused.reason;

  np::WorkerLimits little_time;
  little_time.wall_seconds = 0.001;
  const np::WebpWorkerDecode killed = np::DecodeWebpInWorker(webp, size, little_time);
  EXPECT_TRUE(killed.image.empty());
  EXPECT_NE(killed.reason.find("wall-clock limit"), std::string::npos) << killed.reason;
}

}  // namespace
}  // namespace decode_cost
}  // namespace status_test
