#include <limits>

#include <gtest/gtest.h>

#include "decode_test_util.h"
#include "segmentation/model/seg_mask.h"

namespace mask_decode_test {
namespace {

using namespace decode_test;
using fixture_tensor::BuildOutputs;
using fixture_tensor::ModelSpec;

const cv::Size kVga(640, 480);

TEST(SubSegmentsProtos, CropsEveryPrototypeRowByRow) {
  auto decoder = MakeDecoder(ModelSpec{});
  cv::Mat protos(3, 160 * 160, CV_32FC1);
  for (int m = 0; m < protos.rows; ++m) {
    for (int c = 0; c < protos.cols; ++c)
      protos.at<float>(m, c) = static_cast<float>(m * 100000 + c);
  }
  cv::Mat crop;
  decoder.SubSegmentsProtos(protos, crop, cv::Rect(25, 32, 10, 5));
  ASSERT_EQ(crop.size(), cv::Size(50, 3));
  for (int m = 0; m < 3; ++m) {
    for (int r = 0; r < 5; ++r) {
      for (int q = 0; q < 10; ++q) {
        ASSERT_EQ(crop.at<float>(m, r * 10 + q), protos.at<float>(m, (32 + r) * 160 + 25 + q));
      }
    }
  }
  EXPECT_THROW(decoder.SubSegmentsProtos(protos, crop, cv::Rect(155, 0, 10, 5)), std::out_of_range);
}

// Source 640 x 480: grid scale 0.25 and 80 rows of padding above; the box
// (100, 50, 40, 20) reads cells (25, 32) to (34, 36).
TEST(ObjectMask, StaysInsideTheBoxOfAFullSizeMask) {
  ModelSpec spec;
  auto decoder = MakeDecoder(spec);
  const Objects objects = Decode(decoder, BuildOutputs(spec, {{{0, {100, 50, 40, 20}, 0.9f, {}}}}));
  ASSERT_EQ(objects[0].size(), 1u);
  const Object& object = objects[0][0];
  EXPECT_EQ(object.box, cv::Rect_<float>(100, 50, 40, 20));
  ASSERT_EQ(object.mask.size(), kVga);
  const cv::Rect on = cv::boundingRect(object.mask);
  EXPECT_GT(cv::countNonZero(object.mask), 40 * 20 / 2);
  EXPECT_TRUE((on & cv::Rect(100, 50, 40, 20)) == on) << on;
}

TEST(ObjectMask, BoxTooSmallForTheGridIsDroppedWithAWarning) {
  ModelSpec spec;
  auto decoder = MakeDecoder(spec);
  const Outputs outputs =
      BuildOutputs(spec, {{{0, {101, 50, 3, 20}, 0.9f, {}}, {1, {300, 200, 100, 100}, 0.8f, {}}}});
  ::testing::internal::CaptureStdout();
  const Objects objects = Decode(decoder, outputs);
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(objects[0].size(), 1u);
  EXPECT_EQ(objects[0][0].label, 1);
  EXPECT_NE(log.find("segment rectangle is too small,[0 x 5]"), std::string::npos) << log;
}

// The mask is the linear prototype combination compared with 0 (probability
// 0.5): exactly 0 is background, the smallest positive value is object.
TEST(ObjectMask, ThresholdIsStrictlyAboveZero) {
  ModelSpec spec;
  const cv::Rect box(200, 100, 120, 90);
  Outputs outputs = BuildOutputs(spec, {{{0, box, 0.9f, {}}}});
  float* proto = Data<float>(outputs, "proto");  // object 0 reads prototype 0
  for (const float value : {0.0f, std::numeric_limits<float>::denorm_min()}) {
    std::fill(proto, proto + 160 * 160, value);
    auto decoder = MakeDecoder(spec);
    const Objects objects = Decode(decoder, outputs);
    ASSERT_EQ(objects[0].size(), 1u);
    EXPECT_EQ(cv::countNonZero(objects[0][0].mask), value > 0.0f ? box.area() : 0) << value;
  }
}

TEST(MaskChain, RemoveLetterboxKeepsTheSourceArea) {
  cv::Mat rows(640, 640, CV_32FC1);
  for (int r = 0; r < rows.rows; ++r) rows.row(r).setTo(r);
  const cv::Mat kept = nuvexia::model::RemoveLetterbox(rows, 640, 480, cv::Size(640, 640));
  ASSERT_EQ(kept.size(), cv::Size(640, 480));
  EXPECT_EQ(kept.at<float>(0, 0), 80.0f);
  EXPECT_EQ(kept.at<float>(479, 639), 559.0f);
}

// The whole chain on a small model: a prototype that is positive on a square
// of the letterboxed input gives that square back in source pixels.
TEST(MaskChain, PostprocessSegMaskCutsTheObjectFromTheFullGrid) {
  const cv::Size model(64, 64);
  cv::Mat protos(2, 64 * 64, CV_32FC1, cv::Scalar(-5.0f));
  cv::Mat plane0 = protos.row(0).reshape(1, 64);
  plane0(cv::Rect(16, 24, 16, 16)).setTo(5.0f);  // source (16, 16)-(32, 32) under 8 rows of pad
  const float coefficients[2] = {1.0f, 0.0f};
  cv::Mat out;
  nuvexia::model::PostprocessSegMask(protos, coefficients, cv::Rect(8, 8, 40, 32), 64, 48, model,
                                     0.5f, out);
  ASSERT_EQ(out.size(), cv::Size(64, 48));
  ASSERT_EQ(out.type(), CV_8UC1);
  cv::Mat want = cv::Mat::zeros(48, 64, CV_8UC1);
  want(cv::Rect(16, 16, 16, 16)).setTo(255);
  EXPECT_GE(fixture_tensor::MaskIoU(out, want), 0.85);
}

TEST(Quantisation, AffineInt8RoundTrip) {
  using nuvexia::model::__clip;
  using nuvexia::model::deqntAffineToF32;
  using nuvexia::model::qntF32ToAffine;
  EXPECT_EQ(qntF32ToAffine(300.0f, 0, 1.0f), 127);
  EXPECT_EQ(qntF32ToAffine(-1.5f, 0, 1.0f), -1);
  EXPECT_EQ(qntF32ToAffine(2.7f, 0, 1.0f), 2);
  EXPECT_EQ(qntF32ToAffine(-300.0f, 0, 1.0f), -128);
  EXPECT_EQ(qntF32ToAffine(1.0f, 10, 0.5f), 12);
  EXPECT_FLOAT_EQ(deqntAffineToF32(-128, 0, 0.5f), -64.0f);
  EXPECT_FLOAT_EQ(deqntAffineToF32(12, 10, 0.5f), 1.0f);
  EXPECT_EQ(__clip(std::numeric_limits<float>::quiet_NaN(), -128.0f, 127.0f), 0);
}

}  // namespace
}  // namespace mask_decode_test
