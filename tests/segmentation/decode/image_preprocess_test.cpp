#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "segmentation/image_preprocess.h"

namespace {

using nuvexia::alg::common::AIBuff;
using nuvexia::perception::segmentation::MakeSquare;
using nuvexia::perception::segmentation::PreProcessImages;
using Images = std::map<std::string, std::shared_ptr<cv::Mat>>;

constexpr int kSide = 640;
constexpr size_t kSlot = 3 * kSide * kSide;

AIBuff FloatBuffer(size_t floats, uint8_t fill = 0xAB) {
  AIBuff buffer;
  buffer.data->assign(floats * sizeof(float), fill);
  return buffer;
}

const float* Floats(const AIBuff& buffer) {
  return reinterpret_cast<const float*>(buffer.data->data());
}

std::shared_ptr<cv::Mat> Uniform(int width, int height, cv::Vec3b bgr) {
  return std::make_shared<cv::Mat>(height, width, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
}

// Plane p of slot k at (row, column).
float At(const AIBuff& buffer, size_t slot, int plane, int row, int column) {
  return Floats(buffer)[slot * kSlot + static_cast<size_t>(plane) * kSide * kSide +
                        static_cast<size_t>(row) * kSide + column];
}

struct LetterboxCase {
  cv::Size source;
  cv::Rect image_area;  // where the scaled image lands in the 640 x 640 input
};

class Letterbox : public ::testing::TestWithParam<LetterboxCase> {};

// Scaled image centred on grey 114, planes holding channels 0, 1, 2.
TEST_P(Letterbox, FillsExactlyTheSquareWithCentredImageAndGreyPadding) {
  const LetterboxCase& c = GetParam();
  const cv::Vec3b bgr(10, 20, 30);
  AIBuff buffer = FloatBuffer(kSlot);
  std::map<std::string, cv::Mat> padded;
  ASSERT_TRUE(PreProcessImages({{"color", Uniform(c.source.width, c.source.height, bgr)}}, buffer,
                               cv::Size(kSide, kSide), &padded));
  EXPECT_EQ(padded.at("color").size(), cv::Size(kSide, kSide));
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) {
      const bool inside = c.image_area.contains(cv::Point(column, row));
      for (int plane = 0; plane < 3; ++plane) {
        const float expected = (inside ? bgr[plane] : 114) / 255.0f;
        ASSERT_FLOAT_EQ(At(buffer, 0, plane, row, column), expected)
            << "plane " << plane << " row " << row << " column " << column;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModelSide640, Letterbox,
                         ::testing::Values(LetterboxCase{{1280, 720}, {0, 140, 640, 360}},
                                           LetterboxCase{{640, 480}, {0, 80, 640, 480}},
                                           LetterboxCase{{480, 640}, {80, 0, 480, 640}},
                                           LetterboxCase{{640, 640}, {0, 0, 640, 640}},
                                           // odd remainder: one grey row more below than above
                                           LetterboxCase{{1000, 999}, {0, 0, 640, 639}}),
                         [](const ::testing::TestParamInfo<LetterboxCase>& info) {
                           return std::to_string(info.param.source.width) + "x" +
                                  std::to_string(info.param.source.height);
                         });

TEST(PreProcess, NativeSizePixelKeepsItsChannelsInPlaneOrder) {
  auto image = Uniform(640, 480, {0, 0, 0});
  image->at<cv::Vec3b>(5, 7) = cv::Vec3b(10, 20, 30);
  AIBuff buffer = FloatBuffer(kSlot);
  ASSERT_TRUE(PreProcessImages({{"color", image}}, buffer, cv::Size(kSide, kSide)));
  EXPECT_FLOAT_EQ(At(buffer, 0, 0, 85, 7), 10 / 255.0f);
  EXPECT_FLOAT_EQ(At(buffer, 0, 1, 85, 7), 20 / 255.0f);
  EXPECT_FLOAT_EQ(At(buffer, 0, 2, 85, 7), 30 / 255.0f);
  EXPECT_FLOAT_EQ(At(buffer, 0, 0, 85, 8), 0.0f);
}

TEST(PreProcess, ColourImagesFillSlotsInKeyOrderAndDepthIsSkipped) {
  const Images images = {{"color_b", Uniform(640, 480, {2, 2, 2})},
                         {"color_a", Uniform(640, 480, {1, 1, 1})},
                         {"depth", std::make_shared<cv::Mat>(480, 640, CV_16UC1, cv::Scalar(900))}};
  AIBuff buffer = FloatBuffer(2 * kSlot);
  ASSERT_TRUE(PreProcessImages(images, buffer, cv::Size(kSide, kSide)));
  EXPECT_FLOAT_EQ(At(buffer, 0, 2, 320, 320), 1 / 255.0f);
  EXPECT_FLOAT_EQ(At(buffer, 1, 2, 320, 320), 2 / 255.0f);
}

// A refused call writes nothing: the buffer keeps its previous contents.
TEST(PreProcess, RefusesBadInputWithoutTouchingTheBuffer) {
  struct Case {
    const char* what;
    Images images;
    size_t floats;
    cv::Size size;
  };
  const Case cases[] = {
      {"single-channel colour image",
       {{"color", std::make_shared<cv::Mat>(480, 640, CV_8UC1, cv::Scalar(9))}},
       kSlot,
       {640, 640}},
      {"16-bit colour image",
       {{"color", std::make_shared<cv::Mat>(480, 640, CV_16UC3, cv::Scalar(9, 9, 9))}},
       kSlot,
       {640, 640}},
      {"empty colour image", {{"color", std::make_shared<cv::Mat>()}}, kSlot, {640, 640}},
      {"missing colour image", {{"color", nullptr}}, kSlot, {640, 640}},
      {"buffer one float short", {{"color", Uniform(640, 480, {1, 2, 3})}}, kSlot - 1, {640, 640}},
      {"buffer for one of two images",
       {{"a", Uniform(640, 480, {1, 2, 3})}, {"b", Uniform(64, 48, {1, 2, 3})}},
       kSlot,
       {640, 640}},
      {"zero model size", {{"color", Uniform(640, 480, {1, 2, 3})}}, kSlot, {0, 0}},
  };
  for (const Case& c : cases) {
    AIBuff buffer = FloatBuffer(c.floats, 0xAB);
    const std::vector<uint8_t> before = *buffer.data;
    EXPECT_FALSE(PreProcessImages(c.images, buffer, c.size)) << c.what;
    EXPECT_EQ(*buffer.data, before) << c.what;
  }
}

TEST(MakeSquare, PadsTheShortSideEvenlyAndLeavesTheInput) {
  const cv::Mat wide(3, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat square = MakeSquare(wide);
  EXPECT_EQ(square.size(), cv::Size(8, 7));  // odd difference: one short of square
  EXPECT_EQ(square.at<cv::Vec3b>(0, 0), cv::Vec3b(114, 114, 114));
  EXPECT_EQ(square.at<cv::Vec3b>(2, 0), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(wide.size(), cv::Size(8, 3));
  EXPECT_EQ(MakeSquare(cv::Mat(8, 4, CV_8UC3)).size(), cv::Size(8, 8));
}

}  // namespace
