// The close-range rules of the shared decoder.
#include <gtest/gtest.h>

#include <array>

#include "decode_test_util.h"
#include "flexlid/toilet_close_pcr_postprocess.h"

namespace {

using namespace decode_test;
using fixture_tensor::BuildOutputs;
using fixture_tensor::ModelSpec;
using fixture_tensor::PlantedObject;
using nuvexia::model::ToiletClosePcrPostprocess;

ModelSpec CameraSpec() {
  ModelSpec spec;
  spec.sources = {cv::Size(1280, 720)};
  return spec;
}

ToiletClosePcrPostprocess Decoder(const ModelSpec& spec, int topk, float nms = 0.45f) {
  return ToiletClosePcrPostprocess(Thresholds(0.25f, nms, topk),
                                   fixture_tensor::MakeEngineConfig(spec, 0), spec.sources);
}

// Three objects far apart, of labels 0, 1 and 2.
std::vector<PlantedObject> Three() {
  return {{0, {100, 100, 200, 150}, 0.9f, {}},
          {1, {500, 300, 160, 120}, 0.8f, {}},
          {2, {900, 150, 240, 200}, 0.7f, {}}};
}

TEST(CloseRangeDecoder, TopkIsAnOnOffSwitch) {
  const ModelSpec spec = CameraSpec();
  const Outputs outputs = BuildOutputs(spec, {Three()});
  const std::array<std::pair<int, size_t>, 4> cases = {{{0, 0}, {1, 3}, {2, 3}, {-1, 3}}};
  for (const auto& [topk, expected] : cases) {
    auto decoder = Decoder(spec, topk);
    const Objects objects = Decode(decoder, outputs);
    ASSERT_EQ(objects.size(), 1u) << topk;
    EXPECT_EQ(objects[0].size(), expected) << topk;
  }
  // The toilet detector's decoder caps at topk.
  auto capped = MakeDecoder(spec, 0.25f, 0.45f, 1);
  EXPECT_EQ(Decode(capped, outputs)[0].size(), 1u);
}

TEST(CloseRangeDecoder, AnEmptyArgmaxTensorYieldsNothingFromItsHead) {
  const ModelSpec spec = CameraSpec();
  Outputs full = BuildOutputs(spec, {Three()});
  auto decoder = Decoder(spec, 1);
  const Cell cell = FindPlanted(full, spec, 0);
  ASSERT_GE(cell.head, 0);
  Outputs outputs = full;
  outputs[cell.Tensor("_class_argmax")].data = std::make_shared<std::vector<uint8_t>>();
  const Objects objects = Decode(decoder, outputs);
  for (const auto& object : objects[0]) EXPECT_NE(object.label, 0);
  size_t expected = 0;
  for (int label : {1, 2}) expected += FindPlanted(full, spec, label).head != cell.head;
  EXPECT_EQ(objects[0].size(), expected);

  for (int head = 0; head < 3; ++head) {
    outputs["output" + std::to_string(head) + "_class_argmax"].data =
        std::make_shared<std::vector<uint8_t>>();
  }
  EXPECT_TRUE(Decode(decoder, outputs)[0].empty());
  // Any other tensor missing is refused without reading it.
  outputs = full;
  outputs.erase("output2_mask");
  EXPECT_THROW(Decode(decoder, outputs), std::out_of_range);
}

TEST(CloseRangeDecoder, SameLabelOverlapAboveTheThresholdIsSuppressed) {
  const ModelSpec spec = CameraSpec();
  for (const bool same_label : {true, false}) {
    SCOPED_TRACE(same_label ? "same label" : "different labels");
    // Overlap (101 - 20) / (101 + 20) = 0.669 with inclusive corners.
    const std::vector<PlantedObject> planted = {
        {1, {300, 300, 100, 100}, 0.9f, {}}, {same_label ? 1 : 2, {320, 300, 100, 100}, 0.8f, {}}};
    const Outputs outputs = BuildOutputs(spec, {planted});
    auto decoder = Decoder(spec, 1, 1.0f);
    const Objects both = Decode(decoder, outputs);
    ASSERT_EQ(both[0].size(), 2u);
    const auto& a = both[0][0].box;
    const auto& b = both[0][1].box;
    const float overlap = nuvexia::model::CalculateOverlap(a.x, a.y, a.x + a.width, a.y + a.height,
                                                           b.x, b.y, b.x + b.width, b.y + b.height);
    ASSERT_GT(overlap, 0.65f);
    ASSERT_LT(overlap, 0.7f);
    decoder.nms_threshold = 0.65f;
    const Objects kept = Decode(decoder, outputs);
    ASSERT_EQ(kept[0].size(), same_label ? 1u : 2u);
    EXPECT_FLOAT_EQ(kept[0][0].prob, 0.9f);
  }
}

TEST(CloseRangeDecoder, MasksCoverTheSourceAndStayInsideTheirBoxes) {
  const ModelSpec spec = CameraSpec();
  std::vector<PlantedObject> planted = Three();
  for (auto& object : planted) object.region = EllipseRegion(cv::Size(1280, 720), object.box);
  auto decoder = Decoder(spec, 1);
  const Objects objects = Decode(decoder, BuildOutputs(spec, {planted}));
  ASSERT_EQ(objects[0].size(), 3u);
  for (const auto& object : objects[0]) {
    SCOPED_TRACE(object.label);
    ASSERT_EQ(object.mask.size(), cv::Size(1280, 720));
    ASSERT_EQ(object.mask.type(), CV_8UC1);
    cv::Mat outside = object.mask.clone();
    outside(cv::Rect(object.box)).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    const cv::Mat truth = planted[static_cast<size_t>(object.label)].region;
    EXPECT_GE(fixture_tensor::MaskIoU(object.mask, truth), 0.9);
  }
}

}  // namespace
