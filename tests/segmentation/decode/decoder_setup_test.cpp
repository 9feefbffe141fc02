#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "fixture_tensor/tensor_builder.h"
#include "segmentation/model/yolov8_postprocess.h"

namespace {

using nuvexia::model::BatchMismatchError;
using nuvexia::model::CreatePreParm;
using nuvexia::model::Yolov8Postprocess;

const YAML::Node kThresholds = YAML::Load("{conf_thres: 0.25, nms_thres: 0.45, topk: 100}");

TEST(DecoderSetup, ReadsThresholdsAndTensorShapes) {
  const fixture_tensor::ModelSpec spec;
  auto config = fixture_tensor::MakeEngineConfig(spec, 0);
  config.output_shape["extra"] = {1, 2, 3, 4};
  const Yolov8Postprocess decoder(kThresholds, config, {cv::Size(640, 480)});
  EXPECT_EQ(decoder.batch_num, 1);
  EXPECT_EQ(decoder.seg_channels, 32);
  EXPECT_EQ(decoder.seg_width, 160);
  EXPECT_EQ(decoder.seg_height, 160);
  EXPECT_EQ(decoder.class_num, 4);
  EXPECT_FLOAT_EQ(decoder.conf_threshold, 0.25f);
  EXPECT_FLOAT_EQ(decoder.nms_threshold, 0.45f);
  EXPECT_EQ(decoder.topk, 100);
  EXPECT_EQ(decoder.offset.at("proto"), 32 * 160 * 160);
  EXPECT_EQ(decoder.offset.at("output2_box"), 64 * 20 * 20);
  EXPECT_EQ(decoder.offset.at("extra"), 24);
  ASSERT_EQ(decoder.pre_params.size(), 1u);
  EXPECT_FLOAT_EQ(decoder.pre_params[0].pad_y, 80.0f);
}

// A wrong camera count is a start-up error the caller can report, not the
// end of the process.
TEST(DecoderSetup, BatchAndCameraCountMismatchThrows) {
  const auto config = fixture_tensor::MakeEngineConfig(fixture_tensor::ModelSpec{}, 0);
  EXPECT_THROW(Yolov8Postprocess(kThresholds, config, {cv::Size(640, 480), cv::Size(640, 480)}),
               BatchMismatchError);
  EXPECT_THROW(Yolov8Postprocess(kThresholds, config, {}), BatchMismatchError);
}

TEST(DecoderSetup, RefusesBadDocumentsAndShapes) {
  const fixture_tensor::ModelSpec spec;
  const auto good = fixture_tensor::MakeEngineConfig(spec, 0);
  const std::vector<cv::Size> one = {cv::Size(640, 480)};

  EXPECT_ANY_THROW(Yolov8Postprocess(YAML::Load("{conf_thres: 0.25, nms_thres: 0.45}"), good, one));
  EXPECT_ANY_THROW(
      Yolov8Postprocess(YAML::Load("{conf_thres: high, nms_thres: 0.45, topk: 1}"), good, one));
  EXPECT_ANY_THROW(Yolov8Postprocess(YAML::Load("[0.25, 0.45, 100]"), good, one));

  struct Case {
    const char* what;
    void (*edit)(nuvexia::alg::common::AIEngineConfig&);
  };
  const Case cases[] = {
      {"three-dimensional extra output",
       [](auto& c) {
         c.output_shape["extra"] = {1, 2, 3};
       }},
      {"missing proto", [](auto& c) { c.output_shape.erase("proto"); }},
      {"missing images", [](auto& c) { c.input_shape.erase("images"); }},
      {"missing head tensor", [](auto& c) { c.output_shape.erase("output2_mask"); }},
      {"non-square input",
       [](auto& c) {
         c.input_shape["images"] = {1, 3, 480, 640};
       }},
      {"proto grid not input / 4",
       [](auto& c) {
         c.output_shape["proto"] = {1, 32, 80, 80};
       }},
      {"class tensor smaller than the class count",
       [](auto& c) {
         c.output_shape["output1_class"] = {1, 2, 40, 40};
       }},
      {"mask coefficients fewer than prototypes",
       [](auto& c) {
         c.output_shape["output0_mask"] = {1, 16, 80, 80};
       }},
  };
  for (const Case& c : cases) {
    auto config = good;
    c.edit(config);
    EXPECT_ANY_THROW(Yolov8Postprocess(kThresholds, config, one)) << c.what;
  }
  EXPECT_ANY_THROW(Yolov8Postprocess(kThresholds, good, {cv::Size(0, 480)}));
}

TEST(CreatePreParm, FitsSourceIntoSquareInput) {
  struct Case {
    cv::Size source;
    float scale, pad_x, pad_y;
  };
  const Case cases[] = {
      {{640, 480}, 1.0f, 0.0f, 80.0f},
      {{1280, 720}, 2.0f, 0.0f, 140.0f},
      {{480, 640}, 1.0f, 80.0f, 0.0f},
      {{1000, 999}, 1.0f / 0.64f, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    const auto p = CreatePreParm(c.source, cv::Size(640, 640));
    EXPECT_FLOAT_EQ(p.scale, c.scale) << c.source;
    EXPECT_FLOAT_EQ(p.pad_x, c.pad_x) << c.source;
    EXPECT_FLOAT_EQ(p.pad_y, c.pad_y) << c.source;
    EXPECT_EQ(p.src_width, c.source.width);
    EXPECT_EQ(p.src_height, c.source.height);
  }
}

}  // namespace
