// Format and size of encoded images as OpenCV's decoder will see them, read
// without decoding.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "crafted_images.h"
#include "image_header.h"

namespace {

namespace np = nuvexia::perception;

np::ImageHeaderRead Read(const std::vector<unsigned char>& bytes) {
  return np::ReadImageHeader(bytes.data(), bytes.size());
}

// Files as OpenCV's own encoders write them: the formats read here give
// their size, every other format OpenCV reads is refused.
TEST(ImageHeader, FormatsAsOpenCvWritesThem) {
  const cv::Mat colour(37, 53, CV_8UC3, cv::Scalar(10, 200, 30));
  const cv::Mat deep(37, 53, CV_16UC3, cv::Scalar(1000, 20000, 300));
  const cv::Mat grey(37, 53, CV_8UC1, cv::Scalar(7));
  const cv::Mat real(37, 53, CV_32FC3, cv::Scalar(0.5, 1.5, 2.5));
  const struct {
    const char* ext;
    const cv::Mat* image;
    std::vector<int> params;
    std::optional<np::ImageFormat> format;  // nullopt: refused
  } cases[] = {
      {".png", &colour, {}, np::ImageFormat::kPng},
      {".png", &deep, {}, np::ImageFormat::kPng},
      {".jpg", &colour, {}, np::ImageFormat::kJpeg},
      {".jpg", &colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, np::ImageFormat::kJpeg},
      {".bmp", &colour, {}, np::ImageFormat::kBmp},
      {".bmp", &grey, {}, np::ImageFormat::kBmp},
      {".webp", &colour, {}, np::ImageFormat::kWebp},
      {".webp", &colour, {cv::IMWRITE_WEBP_QUALITY, 101}, np::ImageFormat::kWebp},  // lossless
      {".tiff", &colour, {}, std::nullopt},
      {".ppm", &colour, {}, std::nullopt},
      {".pgm", &grey, {}, std::nullopt},
      {".pbm", &grey, {}, std::nullopt},
      {".pam", &colour, {}, std::nullopt},
      {".pfm", &real, {}, std::nullopt},
      {".hdr", &real, {}, std::nullopt},
      {".sr", &colour, {}, std::nullopt},
      {".jp2", &colour, {}, std::nullopt},
      {".exr", &real, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    if (!cv::haveImageWriter(std::string("x") + c.ext)) continue;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(c.ext, *c.image, bytes, c.params));
    const auto read = Read(bytes);
    if (!c.format) {
      EXPECT_FALSE(read.header);
      EXPECT_FALSE(read.refusal.empty());
      continue;
    }
    ASSERT_TRUE(read.header) << read.refusal;
    EXPECT_EQ(read.header->format, *c.format);
    EXPECT_EQ(read.header->size.width, 53u);
    EXPECT_EQ(read.header->size.height, 37u);
  }
}

TEST(ImageHeader, CraftedHeaders) {
  // A PNG that declares 32768 x 32768 pixels in its first 24 bytes.
  const std::vector<unsigned char> png = {0x89, 'P', 'N',  'G', '\r', '\n', 0x1a, '\n',
                                          0,    0,   0,    13,  'I',  'H',  'D',  'R',
                                          0,    0,   0x80, 0,   0,    0,    0x80, 0};
  auto read = Read(png);
  ASSERT_TRUE(read.header);
  EXPECT_EQ(read.header->size.width, 32768u);
  EXPECT_EQ(read.header->size.height, 32768u);
  // The same cut short; a JPEG without a frame header; text; nothing.
  EXPECT_FALSE(Read(std::vector<unsigned char>(png.begin(), png.begin() + 20)).header);
  EXPECT_FALSE(Read({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}).header);
  EXPECT_FALSE(Read({'h', 'e', 'l', 'l', 'o'}).header);
  EXPECT_FALSE(Read({}).header);

  // A real JPEG whose frame header is made to say 5000 x 4000: libjpeg reads
  // the markers, whatever entropy-coded data follows.
  auto jpeg = status_test::Encoded(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  const std::size_t sof = status_test::JpegFrameAt(jpeg);
  ASSERT_NE(sof, 0u);
  status_test::SetJpegFrameSize(jpeg, 5000, 4000);
  read = Read(jpeg);
  ASSERT_TRUE(read.header) << read.refusal;
  EXPECT_EQ(read.header->size.width, 5000u);
  EXPECT_EQ(read.header->size.height, 4000u);
  // A second frame header is libjpeg's error, so not read.
  std::vector<unsigned char> two_frames(jpeg.begin(), jpeg.begin() + sof);
  two_frames.insert(two_frames.end(), jpeg.begin() + sof, jpeg.begin() + sof + 19);
  two_frames.insert(two_frames.end(), jpeg.begin() + sof, jpeg.end());
  EXPECT_FALSE(Read(two_frames).header);

  // BMP: a top-down picture (negative height) and a negative width.
  std::vector<unsigned char> bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 0x10;  // width 16
  bmp[22] = 0xF8;  // height -8
  bmp[23] = bmp[24] = bmp[25] = 0xFF;
  read = Read(bmp);
  ASSERT_TRUE(read.header);
  EXPECT_EQ(read.header->size.width, 16u);
  EXPECT_EQ(read.header->size.height, 8u);
  bmp[21] = 0x80;  // width negative
  EXPECT_FALSE(Read(bmp).header);
  bmp[14] = 20;  // neither an OS/2 nor a Windows info header
  EXPECT_FALSE(Read(bmp).header);
}

}  // namespace
