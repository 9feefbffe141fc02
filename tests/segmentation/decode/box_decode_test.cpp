#include <cmath>
#include <limits>
#include <numeric>

#include <pthread.h>

#include <gtest/gtest.h>

#include "decode_test_util.h"

namespace {

using namespace decode_test;
using fixture_tensor::BuildOutputs;
using fixture_tensor::ModelSpec;
using fixture_tensor::PlantedObject;
using nuvexia::model::CalculateOverlap;

const cv::Size kVga(640, 480);

void ExpectBoxNear(const cv::Rect_<float>& got, const cv::Rect& want) {
  EXPECT_NEAR(got.x, want.x, 1.0);
  EXPECT_NEAR(got.y, want.y, 1.0);
  EXPECT_NEAR(got.x + got.width, want.x + want.width, 1.0);
  EXPECT_NEAR(got.y + got.height, want.y + want.height, 1.0);
}

// Decoded objects against the planted ones: boxes within a pixel, labels and
// probabilities exact, masks over the planted regions.
void ExpectRecovered(const std::vector<Object>& got, std::vector<PlantedObject> want,
                     cv::Size source) {
  std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.prob > b.prob; });
  ASSERT_EQ(got.size(), want.size());
  for (size_t n = 0; n < want.size(); ++n) {
    SCOPED_TRACE("object " + std::to_string(n));
    EXPECT_EQ(got[n].label, want[n].label);
    EXPECT_FLOAT_EQ(got[n].prob, want[n].prob);
    ExpectBoxNear(got[n].box, want[n].box);
    ASSERT_EQ(got[n].mask.type(), CV_8UC1);
    ASSERT_EQ(got[n].mask.size(), source);
    cv::Mat region = want[n].region;
    if (region.empty()) {
      region = cv::Mat::zeros(source, CV_8UC1);
      region(want[n].box).setTo(255);
    }
    EXPECT_GE(fixture_tensor::MaskIoU(got[n].mask, region), 0.9);
    cv::Mat outside = got[n].mask.clone();
    outside(cv::Rect(got[n].box)).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0) << "mask pixels outside the box";
  }
}

TEST(BoxDecode, RecoversPlantedObjectsOnVgaSource) {
  ModelSpec spec;
  const std::vector<PlantedObject> planted = {
      {0, {60, 40, 220, 160}, 0.91f, EllipseRegion(kVga, {60, 40, 220, 160})},
      {2, {330, 200, 260, 220}, 0.77f, {}},
      {3, {150, 300, 120, 100}, 0.6f, EllipseRegion(kVga, {150, 300, 120, 100})},
  };
  auto decoder = MakeDecoder(spec);
  const Objects objects = Decode(decoder, BuildOutputs(spec, {planted}));
  ASSERT_EQ(objects.size(), 1u);
  ExpectRecovered(objects[0], planted, kVga);
}

// Each batch image uses its own letterbox; an image without candidates keeps
// an empty list while the next one is decoded.
TEST(BoxDecode, DecodesEveryBatchImageWithItsOwnLetterbox) {
  ModelSpec spec;
  spec.sources = {kVga, cv::Size(1280, 720), cv::Size(480, 640)};
  const std::vector<PlantedObject> wide = {{1, {400, 200, 500, 300}, 0.8f, {}}};
  const std::vector<PlantedObject> tall = {
      {2, {100, 300, 200, 240}, 0.7f, EllipseRegion(spec.sources[2], {100, 300, 200, 240})}};
  auto decoder = MakeDecoder(spec);
  const Objects objects = Decode(decoder, BuildOutputs(spec, {{}, wide, tall}));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(objects[0].empty());
  ExpectRecovered(objects[1], wide, spec.sources[1]);
  ExpectRecovered(objects[2], tall, spec.sources[2]);
}

TEST(Suppression, SameClassOverlapIsSuppressedOnlyAboveTheThreshold) {
  ModelSpec spec;
  for (const bool same_class : {true, false}) {
    SCOPED_TRACE(same_class ? "same class" : "different classes");
    const std::vector<PlantedObject> planted = {
        {1, {100, 100, 200, 150}, 0.9f, {}}, {same_class ? 1 : 2, {120, 110, 200, 150}, 0.8f, {}}};
    const Outputs outputs = BuildOutputs(spec, {planted});
    auto decoder = MakeDecoder(spec);
    decoder.nms_threshold = 1.0f;
    const Objects both = Decode(decoder, outputs);
    ASSERT_EQ(both[0].size(), 2u);
    const auto corners = [](const cv::Rect_<float>& r) {
      return std::array<float, 4>{r.x, r.y, r.x + r.width, r.y + r.height};
    };
    const auto a = corners(both[0][0].box);
    const auto b = corners(both[0][1].box);
    const float overlap = CalculateOverlap(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
    ASSERT_GT(overlap, 0.5f);

    decoder.nms_threshold = overlap;  // not above: both stay
    EXPECT_EQ(Decode(decoder, outputs)[0].size(), 2u);
    decoder.nms_threshold = std::nextafter(overlap, 0.0f);
    const Objects kept = Decode(decoder, outputs);
    if (same_class) {
      ASSERT_EQ(kept[0].size(), 1u);
      EXPECT_FLOAT_EQ(kept[0][0].prob, 0.9f);  // the higher-ranked one stays
    } else {
      EXPECT_EQ(kept[0].size(), 2u);
    }
    decoder.nms_threshold = 0.0f;
    EXPECT_EQ(Decode(decoder, outputs)[0].size(), same_class ? 1u : 2u);
  }
}

TEST(Suppression, OverlapUsesInclusivePixelCorners) {
  // (10,10)-(20,20) and (15,10)-(25,20): 6 x 11 shared of 121 + 121 - 66.
  EXPECT_FLOAT_EQ(CalculateOverlap(10, 10, 20, 20, 15, 10, 25, 20), 66.0f / 176.0f);
  EXPECT_FLOAT_EQ(CalculateOverlap(0, 0, 5, 5, 50, 50, 60, 60), 0.0f);
  std::vector<cv::Rect> boxes = {{10, 10, 10, 10}, {15, 10, 10, 10}};
  for (const auto& [threshold, survivors] : {std::pair{0.375f, 2}, std::pair{0.37f, 1}}) {
    std::vector<int> order = {0, 1};
    nuvexia::model::nms(2, boxes, {0, 0}, order, 0, threshold);
    EXPECT_EQ(std::count(order.begin(), order.end(), -1), 2 - survivors) << threshold;
  }
}

TEST(Ranking, SortsDescendingWithTheIndicesAndKeepsEqualRunsStackSafe) {
  std::vector<float> values = {0.3f, 0.9f, 0.5f, 0.9f, 0.1f};
  std::vector<int> indices = {0, 1, 2, 3, 4};
  nuvexia::model::quickSortIndiceInverse(values, 0, 4, indices);
  EXPECT_EQ(values, (std::vector<float>{0.9f, 0.9f, 0.5f, 0.3f, 0.1f}));
  EXPECT_EQ(indices[2], 2);
  EXPECT_EQ(indices[3], 0);
  EXPECT_EQ(indices[4], 4);
  EXPECT_TRUE((indices[0] == 1 && indices[1] == 3) || (indices[0] == 3 && indices[1] == 1));

  // Equal probabilities partition one element at a time; with recursion on
  // both sides that is one stack frame per candidate. Run on a small stack,
  // as worker threads may have.
  struct Run {
    std::vector<float> values = std::vector<float>(20000, 0.5f);
    std::vector<int> order = std::vector<int>(20000);
  } run;
  std::iota(run.order.begin(), run.order.end(), 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* r = static_cast<Run*>(arg);
                  nuvexia::model::quickSortIndiceInverse(
                      r->values, 0, static_cast<int>(r->values.size()) - 1, r->order);
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  std::vector<int> sorted = run.order;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<int>(i));
}

class ModelOutputFaults : public ::testing::Test {
 protected:
  ModelSpec spec_;
  const std::vector<PlantedObject> planted_ = {{0, {60, 40, 220, 160}, 0.9f, {}},
                                               {1, {330, 200, 260, 220}, 0.8f, {}}};
  Outputs outputs_ = BuildOutputs(spec_, {planted_});
  nuvexia::model::Yolov8Postprocess decoder_ = MakeDecoder(spec_);
};

// Class indices come from the model: out-of-range ones must not address
// outside the class tensor.
TEST_F(ModelOutputFaults, ClassIndexOutsideTheClassesIsIgnored) {
  const Cell first = FindPlanted(outputs_, spec_, 0);
  int32_t* argmax = Data<int32_t>(outputs_, first.Tensor("_class_argmax"));
  for (const int32_t bad : {4, -1, 1 << 30, std::numeric_limits<int32_t>::min()}) {
    argmax[first.Index()] = bad;
    const Objects objects = Decode(decoder_, outputs_);
    ASSERT_EQ(objects[0].size(), 1u) << bad;
    EXPECT_EQ(objects[0][0].label, 1);
  }
}

// A candidate whose box collapses to zero width drops only itself; later
// cells of the same row are still decoded.
TEST_F(ModelOutputFaults, ZeroSizeCandidateDoesNotHideTheRestOfItsRow) {
  const Cell cell = FindPlanted(outputs_, spec_, 1);
  ASSERT_GE(cell.column, 3);
  const size_t c = cell.Index() - 3;
  Data<int32_t>(outputs_, cell.Tensor("_class_argmax"))[c] = 1;
  Data<float>(outputs_, cell.Tensor("_class"))[1 * cell.Cells() + c] = 5.0f;
  float* box = Data<float>(outputs_, cell.Tensor("_box"));
  for (int bin = 0; bin < 4 * spec_.bins; ++bin) {
    box[bin * cell.Cells() + c] = bin % spec_.bins == 0 ? 10.0f : -40.0f;  // all distances 0
  }
  const Objects objects = Decode(decoder_, outputs_);
  ExpectRecovered(objects[0], planted_, kVga);
}

// Shifting all logits of a side by a constant leaves its softmax unchanged;
// large logits must not overflow into a lost box.
TEST_F(ModelOutputFaults, LargeDistanceLogitsDecodeTheSameBox) {
  const Cell cell = FindPlanted(outputs_, spec_, 0);
  float* box = Data<float>(outputs_, cell.Tensor("_box"));
  for (int bin = 0; bin < 4 * spec_.bins; ++bin) box[bin * cell.Cells() + cell.Index()] += 500.0f;
  ExpectRecovered(Decode(decoder_, outputs_)[0], planted_, kVga);
}

TEST_F(ModelOutputFaults, TooSmallBuffersAndMissingTensorsThrow) {
  Outputs short_proto = outputs_;
  short_proto["proto"].data = std::make_shared<std::vector<uint8_t>>(16);
  Objects objects;
  EXPECT_THROW(decoder_.PostProcess(short_proto, objects), std::length_error);
  Outputs missing = outputs_;
  missing.erase("output1_mask");
  EXPECT_THROW(decoder_.PostProcess(missing, objects), std::out_of_range);
}

// Scores are compared as logits: a probability threshold of 0.5 is logit 0,
// which is not above itself.
TEST(Threshold, LogitAtTheThresholdIsRejectedAndJustAboveIsKept) {
  ModelSpec spec;
  Outputs outputs = BuildOutputs(spec, {{{0, {60, 40, 220, 160}, 0.9f, {}}}});
  const Cell cell = FindPlanted(outputs, spec, 0);
  float& logit = Data<float>(outputs, cell.Tensor("_class"))[cell.Index()];
  auto decoder = MakeDecoder(spec, 0.5f);
  logit = 0.0f;
  EXPECT_TRUE(Decode(decoder, outputs)[0].empty());
  logit = 1e-6f;
  const Objects objects = Decode(decoder, outputs);
  ASSERT_EQ(objects[0].size(), 1u);
  EXPECT_GT(objects[0][0].prob, 0.5f);

  auto quarter = MakeDecoder(spec, 0.25f);
  logit = -1.09f;  // -ln 3 = -1.0986: kept
  EXPECT_EQ(Decode(quarter, outputs)[0].size(), 1u);
  logit = -1.1f;
  EXPECT_TRUE(Decode(quarter, outputs)[0].empty());
}

TEST(TopK, CapsTheObjectsPerImageKeepingTheMostProbable) {
  ModelSpec spec;
  const Outputs outputs = BuildOutputs(spec, {{{0, {20, 20, 100, 100}, 0.6f, {}},
                                               {1, {300, 20, 100, 100}, 0.9f, {}},
                                               {2, {20, 300, 100, 100}, 0.7f, {}}}});
  auto two = MakeDecoder(spec, 0.25f, 0.45f, 2);
  const Objects objects = Decode(two, outputs);
  ASSERT_EQ(objects[0].size(), 2u);
  EXPECT_EQ(objects[0][0].label, 1);
  EXPECT_EQ(objects[0][1].label, 2);
  auto none = MakeDecoder(spec, 0.25f, 0.45f, 0);
  EXPECT_TRUE(Decode(none, outputs)[0].empty());
}

TEST(Logistic, SigmoidAndItsInverse) {
  EXPECT_EQ(nuvexia::model::unsigmoid(0.5f), 0.0f);
  EXPECT_FLOAT_EQ(nuvexia::model::sigmoid(0.0f), 0.5f);
  EXPECT_NEAR(nuvexia::model::unsigmoid(0.25f), -std::log(3.0f), 1e-6);
  EXPECT_NEAR(nuvexia::model::sigmoid(nuvexia::model::unsigmoid(0.77f)), 0.77f, 1e-6);
}

}  // namespace
