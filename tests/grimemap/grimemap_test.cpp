// The dirt detector on planted objects served by a synthetic engine.
#include "grimemap/grimemap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

#include "fixture_tensor/tensor_builder.h"

namespace {

namespace gm = nuvexia::perception::grimemap;
namespace gd = nuvexia::perception::grimemap_data;

constexpr char kPostProcess[] = "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n";

// One detector on its own synthetic engine and post-process file.
class GrimemapRig {
 public:
  explicit GrimemapRig(int32_t framework, cv::Size source = {640, 480},
                       const std::string& post_process = kPostProcess)
      : framework_(framework), feed_(std::make_shared<fixture_tensor::EngineFeed>()) {
    spec_.size = 640;
    spec_.classes = 3;
    spec_.sources = {source};
    fixture_tensor::RegisterSyntheticEngine(framework_, feed_);
    path_ = std::filesystem::temp_directory_path().string() + "/grimemap_post_" +
            std::to_string(getpid()) + "_" + std::to_string(framework_) + ".yaml";
    std::ofstream(path_) << post_process;
    config_.engine_config = fixture_tensor::MakeEngineConfig(spec_, framework_);
    config_.post_process_config_path = path_;
    config_.camera_infos["/camera/color/image_raw"].width = source.width;
    config_.camera_infos["/camera/color/image_raw"].height = source.height;
  }
  ~GrimemapRig() {
    nuvexia::alg::common::AIEngine::UnregisterBackend(framework_);
    std::remove(path_.c_str());
  }
  void Plant(const std::vector<fixture_tensor::PlantedObject>& objects, cv::Size source) {
    fixture_tensor::ModelSpec spec = spec_;
    spec.sources = {source};
    feed_->outputs = fixture_tensor::BuildOutputs(spec, {objects});
  }
  gm::GrimemapConfig& config() { return config_; }
  fixture_tensor::EngineFeed& feed() { return *feed_; }

 private:
  int32_t framework_;
  std::shared_ptr<fixture_tensor::EngineFeed> feed_;
  fixture_tensor::ModelSpec spec_;
  gm::GrimemapConfig config_;
  std::string path_;
};

fixture_tensor::PlantedObject Blob(int label, cv::Rect box, float prob, cv::Size source,
                                   bool ellipse) {
  fixture_tensor::PlantedObject o;
  o.label = label;
  o.box = box;
  o.prob = prob;
  o.region = cv::Mat::zeros(source, CV_8UC1);
  if (ellipse) {
    cv::ellipse(o.region,
                cv::RotatedRect(cv::Point2f(box.x + box.width / 2.0f, box.y + box.height / 2.0f),
                                cv::Size2f(box.width, box.height), 0),
                cv::Scalar(255), cv::FILLED);
  } else {
    o.region(box).setTo(255);
  }
  return o;
}

gm::ImageMap Colour(cv::Size size) {
  return {{"color", std::make_shared<cv::Mat>(size, CV_8UC3, cv::Scalar(40, 80, 120))}};
}

// Boxes, confidences, classes, areas and masks of planted objects come back
// in descending probability, whatever the image size the camera was set to.
TEST(Grimemap, ReportsPlantedObjectsWithTheirPixelAreas) {
  for (const cv::Size image_size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    SCOPED_TRACE(image_size);
    GrimemapRig rig(61, {640, 480});
    const std::vector<fixture_tensor::PlantedObject> planted = {
        Blob(2, {60, 80, 200, 150}, 0.7f, image_size, true),
        Blob(0, {360, 260, 240, 180}, 0.95f, image_size, false)};
    rig.Plant(planted, image_size);
    gm::Grimemap detector;
    ASSERT_TRUE(detector.Init(rig.config()));
    auto result = std::make_shared<gd::DirtyStatusResultData>();
    ASSERT_TRUE(detector.DoInference(Colour(image_size), result));

    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->message, "ok");
    ASSERT_EQ(result->boxes.size(), 2u);
    ASSERT_EQ(result->masks.size(), 2u);
    // Detection order: the more probable object first.
    const fixture_tensor::PlantedObject* order[] = {&planted[1], &planted[0]};
    for (int i = 0; i < 2; ++i) {
      const auto& p = *order[i];
      const auto& box = result->boxes[i];
      ASSERT_EQ(box.size(), 4u);
      EXPECT_NEAR(box[0], p.box.x, 1.0);
      EXPECT_NEAR(box[1], p.box.y, 1.0);
      EXPECT_NEAR(box[2], p.box.x + p.box.width, 1.0);
      EXPECT_NEAR(box[3], p.box.y + p.box.height, 1.0);
      EXPECT_NEAR(result->confidences[i], p.prob, 1e-3);
      EXPECT_EQ(result->class_ids[i], p.label);
      const cv::Mat& mask = result->masks.at(i);
      ASSERT_EQ(mask.type(), CV_8UC1);
      ASSERT_EQ(mask.size(), image_size);
      EXPECT_GE(fixture_tensor::MaskIoU(mask, p.region), 0.9);
      EXPECT_EQ(result->areas[i], static_cast<float>(cv::countNonZero(mask)));
    }
  }
}

TEST(Grimemap, CleanImageGivesEmptyLists) {
  GrimemapRig rig(62);
  rig.Plant({}, {640, 480});
  gm::Grimemap detector;
  ASSERT_TRUE(detector.Init(rig.config()));
  auto result = std::make_shared<gd::DirtyStatusResultData>();
  ASSERT_TRUE(detector.DoInference(Colour({640, 480}), result));
  EXPECT_TRUE(result->boxes.empty());
  EXPECT_TRUE(result->masks.empty());
}

TEST(Grimemap, RefusalsAreReportedNotThrown) {
  GrimemapRig rig(63);
  rig.Plant({}, {640, 480});
  gm::Grimemap detector;
  auto result = std::make_shared<gd::DirtyStatusResultData>();
  EXPECT_FALSE(detector.DoInference(Colour({640, 480}), result)) << "before Init";

  ASSERT_TRUE(detector.Init(rig.config()));
  std::shared_ptr<gd::DirtyStatusResultData> none;
  EXPECT_FALSE(detector.DoInference(Colour({640, 480}), none));
  gm::ImageMap grey = {{"color", std::make_shared<cv::Mat>(480, 640, CV_8UC1)}};
  EXPECT_FALSE(detector.DoInference(grey, result));
  rig.feed().infer_status = 3;
  EXPECT_FALSE(detector.DoInference(Colour({640, 480}), result));

  rig.feed().init_status = -1;
  EXPECT_FALSE(gm::Grimemap().Init(rig.config()));
  gm::GrimemapConfig no_camera = rig.config();
  no_camera.camera_infos.clear();
  rig.feed().init_status = 0;
  EXPECT_FALSE(gm::Grimemap().Init(no_camera));
}

TEST(Grimemap, BrokenPostProcessFileRaises) {
  GrimemapRig rig(64, {640, 480}, "conf_thres: [\n");
  EXPECT_ANY_THROW(gm::Grimemap().Init(rig.config()));
  rig.config().post_process_config_path = "/nonexistent/grimemap.yaml";
  EXPECT_ANY_THROW(gm::Grimemap().Init(rig.config()));
}

}  // namespace
