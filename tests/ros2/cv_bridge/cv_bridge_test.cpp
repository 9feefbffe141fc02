#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "cv_bridge/cv_bridge.h"
#include "memory_limited_child.hpp"

namespace {

namespace enc = sensor_msgs::image_encodings;
using cv_bridge::CvImage;

bool sameMat(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  cv::Mat diff;
  cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff) == 0;
}

cv::Mat randomMat(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(200));
  return m;
}

TEST(CvBridge, RoundTripEveryEncodingTheNodeUses) {
  struct Case {
    std::string encoding;
    int type;
  };
  const std::vector<Case> cases = {{enc::BGR8, CV_8UC3},
                                   {enc::RGB8, CV_8UC3},
                                   {enc::MONO8, CV_8UC1},
                                   {enc::TYPE_16UC1, CV_16UC1},
                                   {enc::TYPE_32FC1, CV_32FC1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const cv::Mat src = randomMat(7, 5, c.type);
    std_msgs::msg::Header header;
    header.frame_id = "cam";
    header.stamp.sec = 3;
    auto msg = CvImage(header, c.encoding, src).toImageMsg();
    EXPECT_EQ(msg->encoding, c.encoding);
    EXPECT_EQ(msg->height, 7u);
    EXPECT_EQ(msg->width, 5u);
    EXPECT_EQ(msg->step, 5u * src.elemSize());
    EXPECT_EQ(msg->data.size(), msg->step * 7u);
    EXPECT_EQ(msg->header, header);

    const auto copy = cv_bridge::toCvCopy(msg);
    EXPECT_TRUE(sameMat(copy->image, src));
    EXPECT_EQ(copy->encoding, c.encoding);
    EXPECT_NE(copy->image.data, msg->data.data());

    // Sharing without a target encoding is a view of the message's data.
    const auto shared = cv_bridge::toCvShare(msg, "");
    EXPECT_EQ(shared->image.data, msg->data.data());
    EXPECT_TRUE(sameMat(shared->image, src));
  }
}

TEST(CvBridge, SharedViewKeepsTheMessageAlive) {
  const cv::Mat src = randomMat(4, 4, CV_8UC3);
  sensor_msgs::msg::Image::ConstSharedPtr msg = CvImage({}, enc::BGR8, src).toImageMsg();
  const auto shared = cv_bridge::toCvShare(msg);
  msg.reset();
  EXPECT_TRUE(sameMat(shared->image, src));
}

TEST(CvBridge, ConvertsBetweenColourOrders) {
  cv::Mat bgr(1, 2, CV_8UC3);
  bgr.at<cv::Vec3b>(0, 0) = {10, 20, 30};
  bgr.at<cv::Vec3b>(0, 1) = {40, 50, 60};
  auto msg = CvImage({}, enc::BGR8, bgr).toImageMsg();

  const auto rgb = cv_bridge::toCvCopy(msg, enc::RGB8);
  EXPECT_EQ(rgb->encoding, enc::RGB8);
  EXPECT_EQ(rgb->image.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));

  // Asking to share in another encoding gives a converted copy.
  const auto shared_rgb = cv_bridge::toCvShare(msg, enc::RGB8);
  EXPECT_NE(shared_rgb->image.data, msg->data.data());
  EXPECT_EQ(shared_rgb->image.at<cv::Vec3b>(0, 1), cv::Vec3b(60, 50, 40));

  auto back = cv_bridge::toCvCopy(*rgb->toImageMsg(), enc::BGR8);
  EXPECT_TRUE(sameMat(back->image, bgr));

  const auto gray = cv_bridge::toCvCopy(msg, enc::MONO8);
  EXPECT_EQ(gray->image.type(), CV_8UC1);

  // A generic type of the same layout keeps the pixels, in a copy.
  const auto relabelled = cv_bridge::toCvShare(msg, enc::TYPE_8UC3);
  EXPECT_EQ(relabelled->encoding, enc::TYPE_8UC3);
  EXPECT_TRUE(sameMat(relabelled->image, bgr));

  auto depth = CvImage({}, enc::TYPE_16UC1, cv::Mat(2, 2, CV_16UC1, cv::Scalar(5))).toImageMsg();
  EXPECT_THROW(cv_bridge::toCvCopy(depth, enc::BGR8), cv_bridge::Exception);
  EXPECT_THROW(cv_bridge::toCvCopy(msg, "no_such_encoding"), cv_bridge::Exception);
}

TEST(CvBridge, HonoursStepPaddingAndRoiViews) {
  // A message whose rows carry 3 bytes of padding.
  sensor_msgs::msg::Image msg;
  msg.height = 2;
  msg.width = 2;
  msg.encoding = enc::MONO8;
  msg.step = 5;
  msg.data = {1, 2, 99, 99, 99, 3, 4, 99, 99, 99};
  const auto img = cv_bridge::toCvCopy(msg);
  EXPECT_TRUE(sameMat(img->image, (cv::Mat_<uint8_t>(2, 2) << 1, 2, 3, 4)));

  // A region of a larger matrix is sent packed.
  const cv::Mat big = randomMat(6, 6, CV_8UC3);
  const cv::Mat roi = big(cv::Rect(1, 2, 3, 2));
  auto out = CvImage({}, enc::BGR8, roi).toImageMsg();
  EXPECT_EQ(out->step, 9u);
  EXPECT_TRUE(sameMat(cv_bridge::toCvCopy(out)->image, roi));
}

TEST(CvBridge, BigEndianDepthIsSwappedOnReading) {
  sensor_msgs::msg::Image msg;
  msg.height = 1;
  msg.width = 2;
  msg.encoding = enc::TYPE_16UC1;
  msg.is_bigendian = 1;
  msg.step = 4;
  msg.data = {0x01, 0x02, 0x00, 0x10};
  for (const auto& img :
       {cv_bridge::toCvShare(msg, nullptr), cv_bridge::CvImageConstPtr(cv_bridge::toCvCopy(msg))}) {
    EXPECT_EQ(img->image.at<uint16_t>(0, 0), 0x0102);
    EXPECT_EQ(img->image.at<uint16_t>(0, 1), 0x0010);
  }
}

TEST(CvBridge, RefusesMalformedImages) {
  sensor_msgs::msg::Image good;
  good.height = 4;
  good.width = 4;
  good.encoding = enc::BGR8;
  good.step = 12;
  good.data.assign(48, 0);
  ASSERT_NO_THROW(cv_bridge::toCvCopy(good));

  struct Case {
    const char* what;
    sensor_msgs::msg::Image msg;
  };
  std::vector<Case> cases;
  cases.push_back({"data too short", good});
  cases.back().msg.data.resize(47);
  cases.push_back({"step smaller than a row", good});
  cases.back().msg.step = 11;
  cases.push_back({"unknown encoding", good});
  cases.back().msg.encoding = "bayer_whatever";
  cases.push_back({"height overflowing the data", good});
  cases.back().msg.height = 0x40000000;
  cases.push_back({"more data than height * step", good});
  cases.back().msg.data.resize(49);
  cases.push_back({"height 0 with data", good});
  cases.back().msg.height = 0;
  cases.push_back({"height 0 without data", good});
  cases.back().msg.height = 0;
  cases.back().msg.data.clear();
  cases.push_back({"width 0", good});
  cases.back().msg.width = 0;
  for (const auto& c : cases) {
    EXPECT_THROW(cv_bridge::toCvCopy(c.msg), cv_bridge::Exception) << c.what;
    EXPECT_THROW(cv_bridge::toCvShare(c.msg, nullptr), cv_bridge::Exception) << c.what;
  }

  // An encoding that does not describe the matrix would corrupt the message.
  EXPECT_THROW(CvImage({}, enc::MONO8, cv::Mat(2, 2, CV_8UC3)).toImageMsg(), cv_bridge::Exception);
  EXPECT_THROW(CvImage({}, enc::TYPE_32FC1, cv::Mat(2, 2, CV_16UC1)).toImageMsg(),
               cv_bridge::Exception);
}

// An image of height 0 has no pixels whatever its width, step and data say;
// it must be refused with the bridge's exception, not reach OpenCV.
TEST(CvBridge, RefusesHeightZeroImagesInABoundedChild) {
  sensor_msgs::msg::Image msg;
  msg.height = 0;
  msg.width = 640;
  msg.encoding = enc::BGR8;
  msg.step = 1920;
  msg.data.assign(1920, 7);
  for (const std::string& target : {std::string(), enc::BGR8, enc::MONO8, enc::TYPE_32FC3}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(ros2_test::ExpectRefusedInChild<cv_bridge::Exception>(
                  [&] { cv_bridge::toCvCopy(msg, target); }),
              ros2_test::kChildRefused);
    EXPECT_EQ(ros2_test::ExpectRefusedInChild<cv_bridge::Exception>(
                  [&] { cv_bridge::toCvShare(msg, nullptr, target); }),
              ros2_test::kChildRefused);
  }
}

// A 1-row matrix of `type` holding `values` channel by channel.
cv::Mat row(int type, std::vector<double> values) {
  const int channels = CV_MAT_CN(type);
  cv::Mat m(1, static_cast<int>(values.size()) / channels, type);
  cv::Mat flat = m.reshape(1);
  for (size_t i = 0; i < values.size(); ++i) {
    cv::Mat(1, 1, CV_64F, cv::Scalar(values[i]))
        .convertTo(flat.col(static_cast<int>(i)), flat.type());
  }
  return m;
}

TEST(CvBridge, ConvertsEncodingsWithHumblesDepthScaling) {
  struct Case {
    std::string from;
    cv::Mat in;
    std::string to;
    cv::Mat expected;
  };
  const std::vector<Case> cases = {
      // depth images: values kept, no scaling outside 8 <-> 16 bits
      {enc::TYPE_16UC1, row(CV_16UC1, {1234, 0}), enc::TYPE_32FC1, row(CV_32FC1, {1234, 0})},
      {enc::TYPE_32FC1, row(CV_32FC1, {1.6, 70000, -3}), enc::TYPE_16UC1,
       row(CV_16UC1, {2, 65535, 0})},
      // 8 <-> 16 bits scale over the full range
      {enc::MONO16, row(CV_16UC1, {65535, 300}), enc::MONO8, row(CV_8UC1, {255, 1})},
      {enc::MONO8, row(CV_8UC1, {1, 200}), enc::MONO16, row(CV_16UC1, {257, 51400})},
      {enc::MONO8, row(CV_8UC1, {1}), enc::TYPE_16UC1, row(CV_16UC1, {257})},
      // colour step first, then the depth step
      {enc::BGR8, row(CV_8UC3, {100, 100, 100, 0, 0, 0}), enc::MONO16, row(CV_16UC1, {25700, 0})},
      {enc::RGB16, row(CV_16UC3, {65535, 0, 257}), enc::BGR8, row(CV_8UC3, {1, 0, 255})},
      {enc::BGRA16, row(CV_16UC4, {0, 257, 65535, 5}), enc::RGB8, row(CV_8UC3, {255, 1, 0})},
      {enc::MONO16, row(CV_16UC1, {514}), enc::BGR8, row(CV_8UC3, {2, 2, 2})},
      {enc::BGR8, row(CV_8UC3, {1, 2, 3}), enc::TYPE_32FC3, row(CV_32FC3, {1, 2, 3})},
      // packed 4:2:2 in both byte orders
      {enc::YUV422, row(CV_8UC2, {128, 60, 128, 90}), enc::MONO8, row(CV_8UC1, {60, 90})},
      {enc::YUV422_YUY2, row(CV_8UC2, {60, 128, 90, 128}), enc::MONO8, row(CV_8UC1, {60, 90})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const auto out =
        cv_bridge::cvtColor(std::make_shared<CvImage>(std_msgs::msg::Header(), c.from, c.in), c.to);
    EXPECT_EQ(out->encoding, c.to);
    EXPECT_TRUE(sameMat(out->image, c.expected)) << out->image << " vs " << c.expected;
  }

  const std::vector<std::pair<std::string, std::string>> refused = {
      {enc::TYPE_16UC1, enc::MONO16},    {enc::TYPE_8UC3, enc::BGR8},
      {enc::TYPE_32FC1, enc::TYPE_8UC3}, {enc::BGR8, enc::TYPE_32FC1},
      {enc::BGR8, enc::YUV422},          {enc::BAYER_RGGB8, enc::BAYER_BGGR8}};
  for (const auto& [from, to] : refused) {
    auto image =
        std::make_shared<CvImage>(std_msgs::msg::Header(), from,
                                  cv::Mat(2, 2, cv_bridge::getCvType(from), cv::Scalar::all(1)));
    EXPECT_THROW(cv_bridge::cvtColor(image, to), cv_bridge::Exception) << from << " -> " << to;
  }
}

// Each Bayer pattern demosaics with its own OpenCV code: a mosaic with red
// 200, green 100 and blue 50 at the pattern's sites is that colour inside.
TEST(CvBridge, DemosaicsEachBayerPattern) {
  const std::vector<std::pair<std::string, std::string>> patterns = {{enc::BAYER_RGGB8, "RGGB"},
                                                                     {enc::BAYER_BGGR8, "BGGR"},
                                                                     {enc::BAYER_GBRG8, "GBRG"},
                                                                     {enc::BAYER_GRBG8, "GRBG"}};
  for (const auto& [encoding, tile] : patterns) {
    SCOPED_TRACE(encoding);
    cv::Mat mosaic(6, 6, CV_8UC1);
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) {
        const char site = tile[(r % 2) * 2 + c % 2];
        mosaic.at<uint8_t>(r, c) = site == 'R' ? 200 : site == 'G' ? 100 : 50;
      }
    }
    auto msg = CvImage({}, encoding, mosaic).toImageMsg();
    const auto bgr = cv_bridge::toCvCopy(msg, enc::BGR8);
    EXPECT_EQ(bgr->image.at<cv::Vec3b>(2, 2), cv::Vec3b(50, 100, 200));
    EXPECT_EQ(bgr->image.at<cv::Vec3b>(3, 2), cv::Vec3b(50, 100, 200));
    const auto gray = cv_bridge::toCvCopy(msg, enc::MONO8);
    EXPECT_NEAR(gray->image.at<uint8_t>(3, 3), 0.299 * 200 + 0.587 * 100 + 0.114 * 50, 1.0);
  }
}

}  // namespace

namespace {

TEST(ImageEncodings, LayoutOfNamedAndGenericEncodings) {
  struct Case {
    std::string encoding;
    int channels;
    int depth;
    bool color;
  };
  const std::vector<Case> cases = {
      {"bgr8", 3, 8, true},           {"rgba16", 4, 16, true}, {"mono16", 1, 16, false},
      {"32FC1", 1, 32, false},        {"16UC3", 3, 16, false}, {"bayer_rggb8", 1, 8, false},
      {"bayer_gbrg16", 1, 16, false}, {"yuv422", 2, 8, false}, {"8UC5", 0, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(sensor_msgs::image_encodings::numChannels(c.encoding), c.channels) << c.encoding;
    EXPECT_EQ(sensor_msgs::image_encodings::bitDepth(c.encoding), c.depth) << c.encoding;
    EXPECT_EQ(sensor_msgs::image_encodings::isColor(c.encoding), c.color) << c.encoding;
  }
}

}  // namespace
