// Header sizes of encoded images, read without decoding.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "image_header.h"

namespace {

namespace np = nuvexia::perception;

std::optional<np::ImageHeaderSize> Read(const std::vector<unsigned char>& bytes) {
  return np::ReadImageHeaderSize(bytes.data(), bytes.size());
}

// Files as OpenCV's own encoders write them, in every format it reads that
// the header reader knows.
TEST(ImageHeader, SizeOfEveryKnownFormatAsOpenCvWritesIt) {
  const cv::Mat colour(37, 53, CV_8UC3, cv::Scalar(10, 200, 30));
  const cv::Mat grey(37, 53, CV_8UC1, cv::Scalar(7));
  const struct {
    const char* ext;
    const cv::Mat* image;
    std::vector<int> params;
  } cases[] = {
      {".png", &colour, {}},
      {".jpg", &colour, {}},
      {".jpg", &colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {".bmp", &colour, {}},
      {".webp", &colour, {}},
      {".webp", &colour, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
      {".tiff", &colour, {}},
      {".ppm", &colour, {}},
      {".ppm", &colour, {cv::IMWRITE_PXM_BINARY, 0}},
      {".pgm", &grey, {}},
      {".pbm", &grey, {}},
      {".pam", &colour, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::vector<unsigned char> bytes;
    if (!cv::haveImageWriter(std::string("x") + c.ext)) continue;
    ASSERT_TRUE(cv::imencode(c.ext, *c.image, bytes, c.params));
    const auto size = Read(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 53u);
    EXPECT_EQ(size->height, 37u);
  }
}

TEST(ImageHeader, CraftedHeadersAndNonImages) {
  // A PNG that declares 32768 x 32768 pixels in its first 24 bytes.
  const std::vector<unsigned char> png = {0x89, 'P', 'N',  'G', '\r', '\n', 0x1a, '\n',
                                          0,    0,   0,    13,  'I',  'H',  'D',  'R',
                                          0,    0,   0x80, 0,   0,    0,    0x80, 0};
  const auto size = Read(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 32768u);
  EXPECT_EQ(size->height, 32768u);
  // The same cut short, a JPEG without a frame header, text.
  EXPECT_FALSE(Read(std::vector<unsigned char>(png.begin(), png.begin() + 20)));
  EXPECT_FALSE(Read({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}));
  EXPECT_FALSE(Read({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(Read({}));
  // A JPEG frame header of 5000 x 4000 after an application segment.
  const auto jpeg =
      Read({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xC0, 0, 17, 8, 0x0F, 0xA0, 0x13, 0x88});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 5000u);
  EXPECT_EQ(jpeg->height, 4000u);
  // A top-down BMP (negative height).
  std::vector<unsigned char> bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 0x10;  // width 16
  bmp[22] = 0xF8;  // height -8
  bmp[23] = bmp[24] = bmp[25] = 0xFF;
  const auto top_down = Read(bmp);
  ASSERT_TRUE(top_down);
  EXPECT_EQ(top_down->width, 16u);
  EXPECT_EQ(top_down->height, 8u);
}

}  // namespace
