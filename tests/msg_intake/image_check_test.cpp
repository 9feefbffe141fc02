// Image layouts that do not describe their data are refused with their
// reason; every accepted one is viewed by OpenCV as cv_bridge views it and
// read whole (the sanitizer build checks every read).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <cv_bridge/cv_bridge.h>

#include "msg_intake/image_check.h"

namespace image_check_test {

using nuvexia::msg_intake::BytesPerPixel;
using nuvexia::msg_intake::CheckImage;
using sensor_msgs::msg::Image;

// 4 x 3 bgr8 pixels, rows without padding.
Image GoodImage() {
  Image image;
  image.header.frame_id = "camera";
  image.width = 4;
  image.height = 3;
  image.encoding = "bgr8";
  image.step = 12;
  image.data.assign(36, 7);
  return image;
}

struct Row {
  const char* name;
  std::function<void(Image&)> change;
  const char* reason;  // part of the refusal; nullptr: accepted
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"as sent", [](Image&) {}, nullptr},
      {"step x height past the data", [](Image& i) { i.data.pop_back(); },
       "image data holds 35 bytes; step 12 x height 3 is 36"},
      {"data longer than step x height", [](Image& i) { i.data.push_back(0); },
       "image data holds 37 bytes"},
      {"step below a row", [](Image& i) { i.step = 11; },
       "image step 11 is smaller than a row of 4 bgr8 pixels (12 bytes)"},
      // 32-bit products of these wrap to 0, the size of the (empty) data.
      {"step x height wrapping at 2^32",
       [](Image& i) {
         i.step = 1u << 31;
         i.height = 2;
         i.data.clear();
       },
       "image data holds 0 bytes; step 2147483648 x height 2 is 4294967296"},
      {"65536 rows of 65536 bytes over nothing",
       [](Image& i) {
         i.width = 1000;
         i.step = 65536;
         i.height = 65536;
         i.data.clear();
       },
       "is 4294967296"},
      // OpenCV views rows at whole samples only ("Step must be a multiple
      // of esz1").
      {"16-bit rows of an odd step",
       [](Image& i) {
         i.encoding = "16UC1";
         i.step = 9;
         i.data.assign(27, 1);
       },
       "image step 9 is not a multiple of the 2 bytes of a 16UC1 sample"},
      {"float rows two bytes off",
       [](Image& i) {
         i.encoding = "32FC1";
         i.step = 18;
         i.data.assign(54, 1);
       },
       "image step 18 is not a multiple of the 4 bytes of a 32FC1 sample"},
      {"no width", [](Image& i) { i.width = 0; }, "image has no pixels (0 x 3)"},
      {"no height", [](Image& i) { i.height = 0; }, "image has no pixels (4 x 0)"},
      {"wider than OpenCV counts", [](Image& i) { i.width = 1u << 31; }, "is too large"},
      {"compressed encoding", [](Image& i) { i.encoding = "jpeg"; },
       "image encoding 'jpeg' is not one the node reads"},
      {"no encoding", [](Image& i) { i.encoding = ""; }, "image encoding '' is not one"},
      {"five channels", [](Image& i) { i.encoding = "8UC5"; }, "is not one the node reads"},
      {"a depth OpenCV lacks", [](Image& i) { i.encoding = "64UC1"; }, "is not one the node reads"},
      {"padded rows",
       [](Image& i) {
         i.step = 16;
         i.data.assign(48, 1);
       },
       nullptr},
      {"bgr8 rows padded by one byte",
       [](Image& i) {
         i.step = 13;
         i.data.assign(39, 1);
       },
       nullptr},
      {"16-bit depth",
       [](Image& i) {
         i.encoding = "16UC1";
         i.step = 8;
         i.data.assign(24, 1);
       },
       nullptr},
      {"mono16", [](Image& i) { i.encoding = "mono16"; }, nullptr},  // 12 >= 4 x 2: padded
      {"float depth",
       [](Image& i) {
         i.encoding = "32FC1";
         i.step = 16;
         i.data.assign(48, 1);
       },
       nullptr},
      {"packed 4:2:2",
       [](Image& i) {
         i.encoding = "yuv422";
         i.step = 8;
         i.data.assign(24, 1);
       },
       nullptr},
  };
  return rows;
}

TEST(ImageCheck, LayoutsThatMisdescribeTheirDataAreRefused) {
  for (const Row& row : Rows()) {
    Image image = GoodImage();
    row.change(image);
    const auto refusal = CheckImage(image);
    if (row.reason == nullptr) {
      EXPECT_FALSE(refusal) << row.name << ": " << *refusal;
      if (refusal) continue;
      // The view cv_bridge builds over the message, read to its last byte.
      const int row_bytes = int(image.width * BytesPerPixel(image.encoding));
      const cv::Mat view(int(image.height), row_bytes, CV_8UC1, image.data.data(), image.step);
      EXPECT_EQ(view.clone().total(), size_t(row_bytes) * image.height) << row.name;
      EXPECT_NO_THROW(cv_bridge::toCvShare(std::make_shared<Image>(image))->image.clone())
          << row.name;
    } else {
      ASSERT_TRUE(refusal) << row.name;
      EXPECT_NE(refusal->find(row.reason), std::string::npos) << row.name << ": " << *refusal;
    }
  }
}

// What a reader takes as it arrives, and nothing else.
TEST(ImageCheck, EncodingsOtherThanTheReadersAreRefusedByName) {
  Image image = GoodImage();
  EXPECT_FALSE(nuvexia::msg_intake::CheckImageEncoding(image, "bgr8"));
  for (const char* other : {"rgb8", "8UC3", "bgra8", "mono16"}) {
    image.encoding = other;
    const auto refusal = nuvexia::msg_intake::CheckImageEncoding(image, "bgr8");
    ASSERT_TRUE(refusal) << other;
    EXPECT_EQ(*refusal, "image encoding '" + std::string(other) + "' is not the bgr8 it takes");
  }
}

TEST(ImageCheck, BytesPerPixelOfTheEncodingsTheNodeMeets) {
  const std::vector<std::pair<std::string, size_t>> table = {
      {"bgr8", 3},  {"rgb8", 3},   {"rgba16", 8}, {"mono8", 1}, {"mono16", 2},
      {"16UC1", 2}, {"32FC1", 4},  {"64FC4", 32}, {"8SC2", 2},  {"bayer_rggb16", 2},
      {"8UC", 0},   {"16UC10", 0}, {"BGR8", 0},   {"8FC1", 0},  {"yuv422_yuy2", 2}};
  for (const auto& [encoding, bytes] : table) EXPECT_EQ(BytesPerPixel(encoding), bytes) << encoding;
}

}  // namespace image_check_test
