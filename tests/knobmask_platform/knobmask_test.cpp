// The handle detector stand-in: masks planted through the model's outputs
// come back per label, every failure is a false result, and the point file
// reads back.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture_handle/handle_scene.h"
#include "fixture_tensor/tensor_builder.h"
#include <opencv2/imgproc.hpp>

#include "knobmask/knobmask.h"

namespace {

namespace fs = std::filesystem;
using fixture_handle::Variant;
using nuvexia::perception::knobmask::Knobmask;
using nuvexia::perception::knobmask::KnobmaskConfig;
using nuvexia::perception::knobmask_data::ToiletHandleStatusResultData;
using nuvexia::perception::knobmask_data::ToiletInfo;

constexpr int32_t kFramework = 4711;

class KnobmaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("knobmask_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fixture_handle::WritePostProcessYaml(dir_ / "post.yaml");
    feed_ = std::make_shared<fixture_tensor::EngineFeed>();
    fixture_tensor::RegisterSyntheticEngine(kFramework, feed_);
  }
  void TearDown() override {
    nuvexia::alg::common::AIEngine::UnregisterBackend(kFramework);
    fs::remove_all(dir_);
  }

  KnobmaskConfig Config(const fixture_handle::HandleScene& scene, int32_t framework = kFramework) {
    KnobmaskConfig config;
    config.engine_config = fixture_tensor::MakeEngineConfig(scene.spec, framework);
    config.post_process_config_path = (dir_ / "post.yaml").string();
    config.camera_infos["color"].width = scene.size.width;
    config.camera_infos["color"].height = scene.size.height;
    return config;
  }

  // DoInference on the scene's images; the result record is kept in result_.
  bool Infer(Knobmask& detector, const fixture_handle::HandleScene& scene) {
    const ToiletInfo info;
    return detector.DoInference({{"color", std::make_shared<cv::Mat>(scene.color)},
                                 {"depth", std::make_shared<cv::Mat>(scene.depth)}},
                                scene.q, scene.t, scene.K, info, info, "check_all", result_);
  }

  fs::path dir_;
  std::shared_ptr<fixture_tensor::EngineFeed> feed_;
  std::shared_ptr<ToiletHandleStatusResultData> result_ =
      std::make_shared<ToiletHandleStatusResultData>();
};

TEST_F(KnobmaskTest, PlantedHandleComesBackAsTheLabelZeroMask) {
  for (Variant variant : {Variant::kBeside, Variant::kSmallBlob, Variant::kEdgeOn}) {
    SCOPED_TRACE(static_cast<int>(variant));
    const auto scene = fixture_handle::MakeHandleScene(variant);
    feed_->outputs = fixture_tensor::BuildOutputs(scene.spec, {scene.objects});
    Knobmask detector;
    ASSERT_TRUE(detector.Init(Config(scene)));
    detector.export_point_lists = true;
    result_ = std::make_shared<ToiletHandleStatusResultData>();
    ASSERT_TRUE(Infer(detector, scene));
    ASSERT_EQ(result_->label_masks.count(0), 1u);
    const cv::Mat& mask = result_->label_masks.at(0);
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(mask.size(), scene.size);
    if (variant == Variant::kSmallBlob) {
      // One 8-connected region of 29 pixels inside the box.
      EXPECT_EQ(cv::countNonZero(mask), 29);
      EXPECT_EQ(cv::countNonZero(mask & ~scene.handle_mask), 0);
      cv::Mat labels;
      EXPECT_EQ(cv::connectedComponents(mask, labels, 8), 2);
    } else {
      EXPECT_EQ(cv::countNonZero(mask != scene.handle_mask), 0);
    }
  }
}

TEST_F(KnobmaskTest, MasksOfOneLabelAreJoinedAndOtherLabelsKeptApart) {
  auto scene = fixture_handle::MakeHandleScene(Variant::kBeside);
  scene.spec.classes = 2;
  fixture_tensor::PlantedObject second = scene.objects[0];
  // Prototype regions a margin wider than the boxes: the masks are the boxes.
  second.box = cv::Rect(900, 500, 40, 20);
  second.region = cv::Mat(scene.size, CV_8UC1, cv::Scalar(0));
  second.region(cv::Rect(870, 470, 100, 80)).setTo(255);
  fixture_tensor::PlantedObject other = second;
  other.label = 1;
  other.box = cv::Rect(200, 100, 30, 30);
  other.region = cv::Mat(scene.size, CV_8UC1, cv::Scalar(0));
  other.region(cv::Rect(170, 70, 90, 90)).setTo(255);
  scene.objects.push_back(second);
  scene.objects.push_back(other);
  feed_->outputs = fixture_tensor::BuildOutputs(scene.spec, {scene.objects});
  Knobmask detector;
  ASSERT_TRUE(detector.Init(Config(scene)));
  detector.export_point_lists = true;
  ASSERT_TRUE(Infer(detector, scene));
  ASSERT_EQ(result_->label_masks.size(), 2u);
  EXPECT_EQ(cv::countNonZero(result_->label_masks.at(0)), 60 * 24 + 40 * 20);
  EXPECT_EQ(cv::countNonZero(result_->label_masks.at(1)), 30 * 30);
  EXPECT_EQ(cv::countNonZero(result_->label_masks.at(0) & result_->label_masks.at(1)), 0);
}

TEST_F(KnobmaskTest, WithoutExportTheResultIsLeftAlone) {
  const auto scene = fixture_handle::MakeHandleScene(Variant::kBeside);
  feed_->outputs = fixture_tensor::BuildOutputs(scene.spec, {scene.objects});
  Knobmask detector;
  ASSERT_TRUE(detector.Init(Config(scene)));
  result_->label_masks[7] = cv::Mat::ones(2, 2, CV_8UC1);
  ASSERT_TRUE(Infer(detector, scene));
  ASSERT_EQ(result_->label_masks.size(), 1u);
  EXPECT_EQ(result_->label_masks.count(7), 1u);
}

TEST_F(KnobmaskTest, EveryFailureIsFalseAndLeavesTheResultAlone) {
  const auto scene = fixture_handle::MakeHandleScene(Variant::kBeside);
  feed_->outputs = fixture_tensor::BuildOutputs(scene.spec, {scene.objects});
  const ToiletInfo info;
  result_->label_masks[7] = cv::Mat::ones(2, 2, CV_8UC1);

  Knobmask fresh;  // no Init
  fresh.export_point_lists = true;
  EXPECT_FALSE(Infer(fresh, scene));

  feed_->init_status = -1;
  Knobmask refused;
  EXPECT_FALSE(refused.Init(Config(scene)));
  feed_->init_status = 0;

  KnobmaskConfig no_post = Config(scene);
  no_post.post_process_config_path = (dir_ / "missing.yaml").string();
  Knobmask broken;
  EXPECT_FALSE(broken.Init(no_post));

  KnobmaskConfig two_cameras = Config(scene);
  two_cameras.camera_infos["second"] = two_cameras.camera_infos["color"];
  Knobmask mismatched;
  EXPECT_FALSE(mismatched.Init(two_cameras));

  Knobmask detector;
  ASSERT_TRUE(detector.Init(Config(scene)));
  detector.export_point_lists = true;
  std::shared_ptr<ToiletHandleStatusResultData> none;
  EXPECT_FALSE(detector.DoInference({{"color", std::make_shared<cv::Mat>(scene.color)}}, scene.q,
                                    scene.t, scene.K, info, info, "check_all", none));
  EXPECT_FALSE(detector.DoInference({{"depth", std::make_shared<cv::Mat>(scene.depth)}}, scene.q,
                                    scene.t, scene.K, info, info, "check_all", result_));
  EXPECT_FALSE(detector.DoInference({{"color", std::make_shared<cv::Mat>(scene.depth)}}, scene.q,
                                    scene.t, scene.K, info, info, "check_all", result_));
  feed_->infer_status = 1;
  EXPECT_FALSE(Infer(detector, scene));
  EXPECT_EQ(result_->label_masks.size(), 1u);
  EXPECT_EQ(result_->label_masks.count(7), 1u);
}

TEST_F(KnobmaskTest, OnnxModelThroughTheEngineGivesThePlantedMask) {
  const auto scene = fixture_handle::MakeHandleScene(Variant::kBeside, cv::Size(640, 360));
  KnobmaskConfig config = Config(scene);
  config.engine_config = fixture_handle::MakeOnnxModel(scene, dir_ / "model");
  Knobmask detector;
  ASSERT_TRUE(detector.Init(config));
  detector.export_point_lists = true;
  ASSERT_TRUE(Infer(detector, scene));
  ASSERT_EQ(result_->label_masks.count(0), 1u);
  EXPECT_EQ(cv::countNonZero(result_->label_masks.at(0) != scene.handle_mask), 0);
}

TEST_F(KnobmaskTest, PointFileHoldsThePointsInOrder) {
  const std::string path = (dir_ / "points.ply").string();
  ASSERT_TRUE(nuvexia::perception::knobmask::SavePointCloudAsPLY(
      path, {Eigen::Vector3d(0.1, -0.25, 1.0 / 3.0), Eigen::Vector3d(-2, 0, 1e-9)}));
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line) && line != "end_header") header.push_back(line);
  EXPECT_EQ(header[0], "ply");
  EXPECT_EQ(header[2], "element vertex 2");
  std::vector<double> values((std::istream_iterator<double>(in)), std::istream_iterator<double>());
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[1], -0.25);
  EXPECT_EQ(values[2], 1.0 / 3.0);
  EXPECT_EQ(values[3], -2.0);
  EXPECT_FALSE(nuvexia::perception::knobmask::SavePointCloudAsPLY(
      (dir_ / "no" / "such" / "folder.ply").string(), {}));
}

}  // namespace
