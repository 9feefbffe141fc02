// Pre-processing, a synthetic engine and the decoder, wired as the detector
// wires them.
#include <cstring>

#include <gtest/gtest.h>

#include "segmentation/image_preprocess.h"
#include "decode_test_util.h"

namespace {

using namespace decode_test;
using nuvexia::alg::common::AIEngine;

constexpr int32_t kFramework = 9101;

class EngineRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { fixture_tensor::RegisterSyntheticEngine(kFramework, feed_); }
  void TearDown() override { AIEngine::UnregisterBackend(kFramework); }

  fixture_tensor::ModelSpec spec_;
  std::shared_ptr<fixture_tensor::EngineFeed> feed_ =
      std::make_shared<fixture_tensor::EngineFeed>();
};

TEST_F(EngineRoundTrip, ServesPlantedObjectsAndSeesThePreProcessedInput) {
  const std::vector<fixture_tensor::PlantedObject> planted = {{2, {100, 120, 240, 200}, 0.8f, {}}};
  feed_->outputs = fixture_tensor::BuildOutputs(spec_, {planted});
  const auto config = fixture_tensor::MakeEngineConfig(spec_, kFramework);

  AIEngine engine;
  ASSERT_EQ(engine.Init(config), 0);
  EXPECT_EQ(feed_->last_config.model_path, config.model_path);
  Outputs inputs;
  inputs["images"].data->assign(static_cast<size_t>(config.input_len.at("images")), 0);
  Outputs outputs;
  for (const auto& [name, shape] : config.output_shape) {
    outputs[name].shape = shape;
    outputs[name].type = config.output_type.at(name);
    outputs[name].data->assign(static_cast<size_t>(config.output_len.at(name)), 0);
  }
  const auto image = std::make_shared<cv::Mat>(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  ASSERT_TRUE(nuvexia::perception::segmentation::PreProcessImages(
      {{"color", image}}, inputs.at("images"), cv::Size(640, 640)));
  const auto proto_storage = outputs.at("proto").data;
  ASSERT_EQ(engine.DoInference(inputs, outputs), 0);
  EXPECT_EQ(feed_->infer_calls, 1);
  EXPECT_EQ(feed_->last_inputs.at("images"), *inputs.at("images").data);
  EXPECT_EQ(outputs.at("proto").data, proto_storage) << "outputs are written in place";

  auto decoder = MakeDecoder(spec_);
  const Objects objects = Decode(decoder, outputs);
  ASSERT_EQ(objects[0].size(), 1u);
  EXPECT_EQ(objects[0][0].label, 2);
  EXPECT_EQ(objects[0][0].box, cv::Rect_<float>(100, 120, 240, 200));

  feed_->infer_status = 3;
  EXPECT_EQ(engine.DoInference(inputs, outputs), 3);
}

TEST_F(EngineRoundTrip, RefusedInitIsReported) {
  feed_->init_status = -2;
  AIEngine engine;
  EXPECT_LT(engine.Init(fixture_tensor::MakeEngineConfig(spec_, kFramework)), 0);
}

}  // namespace
