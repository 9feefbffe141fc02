// The causes of cost read from a file's bytes, each against the library
// whose reading it predicts: libjpeg's own scan reading, libpng's own
// decoding of the files on either side of a bound (the bounds read from the
// file's structure by the node, the image data's inflation watched in the
// decode worker).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>

#include <opencv2/imgcodecs.hpp>

#include "costly_images.h"
#include "decode_cost.h"
#include "dirt_world.h"
#include "request_image_decode.h"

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

// cv::imdecode with standard error on the null device: libpng warns once
// per bad chunk.
cv::Mat QuietDecode(const ImageBytes& bytes) {
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 2);
  ::close(null);
  cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
  ::dup2(saved, 2);
  ::close(saved);
  return picture;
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
  const ImageBytes restarts =
      Encoded(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_RST_INTERVAL, 1});
  ImageBytes garbage_between = progressive;  // bytes libjpeg skips before a marker
  garbage_between.insert(garbage_between.begin() + 2, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF});
  const struct {
    const char* name;
    ImageBytes bytes;
  } cases[] = {
      {"baseline", Encoded(".jpg", noise)},
      {"progressive", progressive},
      {"progressive with restart markers", restarts},
      {"bytes between segments", garbage_between},
      {"a scan repeated to 40", JpegScansRepeated(progressive, 40)},
      {"motion photo", MotionPhoto(progressive, std::size_t{1} << 20)},
      {"no EOI", ImageBytes(progressive.begin(), progressive.end() - 2)},
      {"300 scans hidden behind FF 05", JpegHiddenScans(restarts, 300, 1)},
      {"hidden regions chained, 20 x 300 scans", JpegHiddenScans(restarts, 300, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(np::CountJpegScans(c.bytes.data(), c.bytes.size()), LibjpegScans(c.bytes));
  }
  // The video after the motion photo's end holds more FF DA pairs than the
  // bound; the EXIF thumbnail's own EOI did not end the walk early.
  const ImageBytes motion = MotionPhoto(progressive, std::size_t{8} << 20);
  EXPECT_GT(ScanMarkerPairs(motion), np::kMaxJpegScans);
  EXPECT_EQ(np::CountJpegScans(motion.data(), motion.size()), LibjpegScans(progressive));
}

TEST(JpegDecodeCost, RefusesArithmeticCodingAndScansBeyondTheBound) {
  const ImageBytes huffman = LibjpegFlatPicture(64, 48, 3, false, false);
  const ImageBytes arithmetic = LibjpegFlatPicture(64, 48, 3, true, false);
  ASSERT_EQ(cv::imdecode(arithmetic, cv::IMREAD_COLOR).size(), cv::Size(64, 48));
  EXPECT_FALSE(np::JpegDecodeCostRefusal(huffman.data(), huffman.size()));
  EXPECT_EQ(np::JpegDecodeCostRefusal(arithmetic.data(), arithmetic.size()),
            "arithmetic-coded JPEG");

  // The scans libjpeg would decode, hidden or not, up to the bound.
  const ImageBytes restarts = LibjpegFlatPicture(64, 48, 1, false, true, 1);
  const int own = np::CountJpegScans(restarts.data(), restarts.size());
  const ImageBytes at_bound = JpegHiddenScans(restarts, np::kMaxJpegScans - own, 1);
  const ImageBytes beyond = JpegHiddenScans(restarts, np::kMaxJpegScans - own + 1, 1);
  EXPECT_FALSE(np::JpegDecodeCostRefusal(at_bound.data(), at_bound.size()));
  EXPECT_EQ(np::JpegDecodeCostRefusal(beyond.data(), beyond.size()),
            "JPEG of " + std::to_string(np::kMaxJpegScans + 1) + " scans, at most " +
                std::to_string(np::kMaxJpegScans));
}

// Files on either side of each bound, all of which libpng decodes, on the
// request path: the node's checks, then the worker's.
TEST(PngDecodeCost, EachBoundRefusesOnlyBeyondIt) {
  const auto parts = [](uint32_t side, bool interlaced, std::size_t image_bytes) {
    PngParts p;
    p.width = p.height = side;
    p.interlaced = interlaced;
    p.image_bytes = image_bytes;
    p.text_bytes = 1000;
    return p;
  };
  const auto with = [](PngParts p, auto change) {
    change(p);
    return p;
  };
  const PngParts one = parts(1, false, 2);
  const struct {
    const char* name;
    PngParts parts;
    const char* refusal;  // the start of the reason, nullptr: not refused
  } cases[] = {
      {"1x1, its image data", one, nullptr},
      {"1x1, one byte more", parts(1, false, 3), "PNG image data inflating"},
      {"3x3 interlaced, its image data", parts(3, true, 15), nullptr},
      {"3x3 interlaced, one byte more", parts(3, true, 16), "PNG image data inflating"},
      {"1x1, an empty IDAT before one byte more",
       with(parts(1, false, 3), [](PngParts& p) { p.empty_image_chunks_first = 1; }),
       "PNG image data inflating"},
      {"256x256, a first IDAT of 64 KiB stored, then 1 MiB",
       with(parts(256, false, 0),
            [](PngParts& p) {
              p.stored_first_chunk = 65'536;
              p.image_mib = 1;
            }),
       "PNG image data inflating beyond its picture's 65792 bytes"},
      // A text chunk may inflate to more than a small picture's rows: only
      // image data going on past both is refused.
      {"1x1, 8 zTXt chunks of 2 MB each",
       with(one,
            [](PngParts& p) {
              p.text_chunks = np::kMaxPngCompressedChunks;
              p.text_bytes = 2'000'000;
            }),
       nullptr},
      {"1x1, a zTXt chunk, 9 MB of image data",
       with(one,
            [](PngParts& p) {
              p.text_chunks = 1;
              p.image_bytes = 9'000'000;
            }),
       "PNG image data inflating beyond its picture's 2 bytes"},
      {"zTXt chunks at the bound",
       with(one, [](PngParts& p) { p.text_chunks = np::kMaxPngCompressedChunks; }), nullptr},
      {"one zTXt chunk more",
       with(one, [](PngParts& p) { p.text_chunks = np::kMaxPngCompressedChunks + 1; }),
       "PNG of 9 compressed"},
      {"eXIf at the bound", with(one, [](PngParts& p) { p.exif_bytes = np::kMaxPngExifBytes; }),
       nullptr},
      {"eXIf one byte more",
       with(one, [](PngParts& p) { p.exif_bytes = np::kMaxPngExifBytes + 1; }), "PNG eXIf"},
      {"other chunks at the bound, bad CRCs and repeated times",
       with(one,
            [](PngParts& p) {
              p.bad_crc_texts = np::kMaxPngOtherChunks / 2;
              p.repeated_times = np::kMaxPngOtherChunks / 2 - 1;  // IHDR counts
            }),
       nullptr},
      {"one chunk more", with(one, [](PngParts& p) { p.repeated_times = np::kMaxPngOtherChunks; }),
       "PNG of more than 1000 chunks"},
      {"image data chunks at the bound",
       with(one, [](PngParts& p) { p.empty_image_chunks_first = np::kMaxPngImageDataChunks - 1; }),
       nullptr},
      {"one image data chunk more",
       with(one, [](PngParts& p) { p.empty_image_chunks_first = np::kMaxPngImageDataChunks; }),
       "PNG of more than 65536 image data chunks"},
  };
  np::DecodeWorker worker(kImageWorker, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageBytes png = CraftedPng(c.parts);
    ASSERT_FALSE(QuietDecode(png).empty());
    const np::RequestImageDecode decode = np::DecodeRequestImage(png, worker);
    if (c.refusal == nullptr) {
      EXPECT_EQ(decode.outcome, np::RequestImageOutcome::kDecoded) << decode.reason;
    } else {
      EXPECT_EQ(decode.outcome, np::RequestImageOutcome::kRefused);
      EXPECT_EQ(decode.reason.rfind(c.refusal, 0), 0u) << decode.reason;
    }
  }
}

}  // namespace
}  // namespace decode_cost
}  // namespace status_test
