// Engine and buffer set-up of the localiser, and the per-frame conversions.
#include <gtest/gtest.h>

#include "dedode/tensor_names.h"
#include "pipeline_rig.h"
#include "test_support.h"

namespace dedode_test {
namespace {

using nuvexia::alg::common::AIEngineConfig;

void Resize(AIEngineConfig& c, const std::string& name, std::vector<int64_t> shape) {
  (c.input_shape.count(name) ? c.input_shape : c.output_shape)[name] = std::move(shape);
}

TEST(LocaliserInit, RefusesBuffersThatCannotHoldWhatThePipelineWrites) {
  struct Case {
    const char* name;
    std::function<void(DedodeInferenceConfig&)> change;
    bool ok;
    std::string error;  // part of the last ERROR line
  };
  const Case cases[] = {
      {"scripted set-up", [](DedodeInferenceConfig&) {}, true, ""},
      {"description_A smaller than the descriptor output",
       [](DedodeInferenceConfig& c) {
         Resize(c.match_config, "description_A", {500, 256});
       },
       false, "tensor description_A"},
      {"mask_b shorter than description_B",
       [](DedodeInferenceConfig& c) { Resize(c.match_config, "mask_b", {100}); }, false,
       "tensor mask_b"},
      {"inds_A shorter than mask_a",
       [](DedodeInferenceConfig& c) { Resize(c.match_config, "inds_A", {10}); }, false,
       "tensor inds_A"},
      {"mask_a shorter than max_kp_num keypoints",
       [](DedodeInferenceConfig& c) { Resize(c.match_config, "mask_a", {10}); }, false,
       "tensor mask_a"},
      {"mask_a short but max_kp_num within it",
       [](DedodeInferenceConfig& c) {
         Resize(c.match_config, "mask_a", {10});
         Resize(c.match_config, "inds_A", {10});
         Resize(c.match_config, "inds_B", {10});
         c.max_kp_num = 10;
       },
       true, ""},
      {"unlisted detector output conf",
       [](DedodeInferenceConfig& c) {
         c.detect_config.output_len.erase("conf");
         c.detect_config.output_shape.erase("conf");
       },
       true, ""},
      {"negative dimension",
       [](DedodeInferenceConfig& c) { Resize(c.match_config, "mask_b", {-1}); }, false,
       "init ai buff mask_b failed"},
      {"matcher model missing but not used",
       [](DedodeInferenceConfig& c) {
         c.match_config.framework = 0;
         c.match_config.model_path = "/nonexistent/match.onnx";
       },
       true, ""},
      {"matcher model missing and used",
       [](DedodeInferenceConfig& c) {
         c.match_config.framework = 0;
         c.match_config.model_path = "/nonexistent/match.onnx";
         c.use_gpu_match = true;
       },
       false, "init dedode match failed."},
  };
  fc::ScriptedEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DedodeInferenceConfig config = RigConfig("/tmp", false);
    c.change(config);
    LogCapture log;
    DedodeLoc loc;
    EXPECT_EQ(loc.Init(config), c.ok);
    if (!c.ok) {
      bool named = false;
      for (const auto& line : log.Lines("ERROR"))
        named = named || line.find(c.error) != std::string::npos;
      EXPECT_TRUE(named) << c.error;
    }
  }
}

TEST(LocaliserInputs, DepthToCloudKeepsTheInclusiveDepthRange) {
  DedodeLoc loc;
  fc::ScriptedEngine();
  DedodeInferenceConfig config = RigConfig("/tmp", false);
  nuvexia::perception::dedode::CameraInfoData camera;
  camera.K = (cv::Mat_<float>(3, 3) << 100, 0, 1, 0, 100, 1, 0, 0, 1);
  config.camera_infos["cam"] = camera;
  config.cloud_interp = 2;
  config.max_depth = 2.0f;
  ASSERT_TRUE(loc.Init(config));
  // depth in millimetres: 0 (no reading), min 100, max 2000, above max
  cv::Mat depth = (cv::Mat_<uint16_t>(2, 4) << 0, 100, 2000, 2001, 500, 500, 500, 500);
  const auto all = loc.DepthToCloud(depth, "cam", false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 6u);
  EXPECT_FLOAT_EQ((*all)[0].z, 0.1f);
  EXPECT_FLOAT_EQ((*all)[0].x, 0.0f);  // pixel (1, 0) at the principal point column
  EXPECT_EQ(loc.DepthToCloud(depth, "cam", true)->size(), 1u);  // pixels (0,0) (2,0): only 2000
  EXPECT_FALSE(loc.DepthToCloud(depth, "other", false));
}

TEST(LocaliserInputs, DescToTensorSelectsVisiblePointsUpToCapacity) {
  DedodeLoc loc;
  fc::ScriptedEngine();
  DedodeInferenceConfig config = RigConfig("/tmp", false);
  config.match_config = fc::ScriptedConfig("match", 1000, 2);  // room for two descriptors
  ASSERT_TRUE(loc.Init(config));
  nuvexia::perception::dedode::CameraInfoData camera;
  camera.K = (cv::Mat_<float>(3, 3) << 100, 0, 50, 0, 100, 50, 0, 0, 1);
  // in front on the image border (u = cols), behind, too near, in front, in front
  const std::vector<Eigen::Vector3f> points = {
      {0.5f, 0.0f, 1.0f}, {0, 0, -1}, {0, 0, 0.05f}, {0, 0, 1}, {0.1f, 0.1f, 1}};
  std::vector<Eigen::VectorXf> descriptions;
  for (int i = 0; i < 5; ++i) descriptions.push_back(Eigen::VectorXf::Constant(256, float(i)));
  DedodeLoc::AIBuff desc_b, mask_b;
  std::vector<Eigen::Vector3f> selected;
  ASSERT_TRUE(loc.DescToTensor(descriptions, points, Eigen::Matrix4f::Identity(), camera, 100, 100,
                               desc_b, mask_b, selected));
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0], points[0]);
  EXPECT_EQ(selected[1], points[3]);
  const auto* d = reinterpret_cast<const float*>(desc_b.data->data());
  EXPECT_EQ(d[256], 3.0f);
  const auto* m = reinterpret_cast<const int32_t*>(mask_b.data->data());
  EXPECT_EQ(m[0], 0x01010101);
  EXPECT_EQ(m[1], 0x01010101);
}

TEST(LocaliserInputs, ImageTensorIsPlanarNormalisedRgb) {
  DedodeLoc loc;
  DedodeLoc::BuffMap map;
  const cv::Mat blue(10, 20, CV_8UC3, cv::Scalar(255, 0, 0));  // BGR
  ASSERT_TRUE(loc.ImageToTensor(blue, map));
  const auto& t = map.at("image");
  ASSERT_EQ(t.data->size(), 7375872u);
  EXPECT_EQ(t.shape, (std::vector<int64_t>{1, 3, 784, 784}));
  const auto* v = reinterpret_cast<const float*>(t.data->data());
  const size_t plane = 784 * 784;
  EXPECT_NEAR(v[0], -0.485f / 0.229f, 1e-4);                      // R = 0
  EXPECT_NEAR(v[2 * plane + 5], (1.0f - 0.406f) / 0.225f, 1e-4);  // B = 255
  EXPECT_FALSE(loc.ImageToTensor(cv::Mat(), map));
}

}  // namespace
}  // namespace dedode_test
