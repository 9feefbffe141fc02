// Nearlid end to end: rendered scenes through the synthetic engine.
#include <gtest/gtest.h>

#include <cmath>

#include "flexlid/nearlid.h"
#include "log_capture.h"
#include "nearlid_rig.h"

namespace {

using namespace nearlid_test;
using Eigen::Vector3d;

constexpr int32_t kFramework = 1401;

const fixture_scene::HingedPart& PartOfLabel(const fixture_scene::Scene& scene, int label) {
  return label < 2 ? scene.lid : scene.seat;
}

// The base point of pixel (u, v) with depth d (mm), as the camera model gives it.
Vector3d PixelPoint(const fixture_scene::Camera& cam, int u, int v, uint16_t d) {
  const double z = static_cast<double>(static_cast<float>(d) / 1000.0f);
  const Vector3d p((u - cam.cx) * z / cam.fx, (v - cam.cy) * z / cam.fy, z);
  return cam.q * p + cam.t;
}

class NearlidRoad : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(detector_.Init(rig_.config()));
    detector_.export_point_lists = true;
  }
  Rig rig_{kFramework};
  nl::Nearlid detector_;
  fixture_scene::Camera camera_ = CloseCamera();
};

TEST_F(NearlidRoad, MasksAndPointsOfARenderedLidAndSeat) {
  const fixture_scene::Scene scene = fixture_scene::StandardToilet(100.0, 0.0);
  const fixture_scene::Rendering r = fixture_scene::Render(scene, camera_);
  ASSERT_EQ(r.masks.size(), 2u);  // lid_back (1) and seat_front (2)
  auto result = std::make_shared<nd::NearlidStatusResultData>();
  ASSERT_TRUE(rig_.Detect(detector_, r, camera_, result));

  ASSERT_EQ(result->label_masks.size(), r.masks.size());
  ASSERT_EQ(result->point_lists.size(), 4u);  // one per class-table entry
  int rank = 0;
  for (const auto& [label, truth] : r.masks) {
    SCOPED_TRACE(label);
    const cv::Mat& mask = result->label_masks.at(label);
    ASSERT_EQ(mask.size(), r.color.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_GE(fixture_tensor::MaskIoU(mask, truth), 0.9);

    ASSERT_EQ(result->point_lists[label].size(), 1u);
    const nd::LabeledPointCloud& group = result->point_lists[label][0];
    EXPECT_EQ(group.label, label);
    EXPECT_EQ(group.object_index, rank++);
    EXPECT_EQ(group.image_index, 0);

    // Every masked pixel with a reading, in row-major order, gives q·p + t;
    // where the part was rendered the point lies on its plane (depth is whole
    // millimetres). The decoded mask may pass the rendered edge by a pixel.
    const auto& part = PartOfLabel(scene, label);
    const Vector3d normal = part.NormalAt(part.angle_deg);
    const Vector3d origin = part.PointAt(0.0, part.angle_deg);
    size_t k = 0, off_plane = 0, on_part = 0;
    for (int v = 0; v < mask.rows; ++v) {
      for (int u = 0; u < mask.cols; ++u) {
        const uint16_t d = r.depth.at<uint16_t>(v, u);
        if (mask.at<uint8_t>(v, u) == 0 || d == 0) continue;
        ASSERT_LT(k, group.points.size());
        const Vector3d& p = group.points[k++];
        ASSERT_TRUE(p.isApprox(PixelPoint(camera_, u, v, d), 1e-12)) << u << "," << v;
        if (truth.at<uint8_t>(v, u) == 0) continue;
        ++on_part;
        off_plane += std::abs((p - origin).dot(normal)) > 0.003;
      }
    }
    EXPECT_EQ(k, group.points.size());
    EXPECT_GE(on_part, group.points.size() * 99 / 100);
    EXPECT_EQ(off_plane, 0u);
  }
  EXPECT_TRUE(result->point_lists[0].empty());
  EXPECT_TRUE(result->point_lists[3].empty());
  EXPECT_DOUBLE_EQ(result->lid.angle, 361);  // the pose results are not filled here
}

TEST_F(NearlidRoad, ResultUntouchedWithoutExportOrOnEngineFailure) {
  const fixture_scene::Rendering r =
      fixture_scene::Render(fixture_scene::StandardToilet(100.0, 0.0), camera_);
  auto result = std::make_shared<nd::NearlidStatusResultData>();
  detector_.export_point_lists = false;
  EXPECT_TRUE(rig_.Detect(detector_, r, camera_, result));
  EXPECT_TRUE(result->label_masks.empty());
  EXPECT_TRUE(result->point_lists.empty());
  EXPECT_TRUE(result->valid);
  EXPECT_EQ(result->seat.angle, 361);

  detector_.export_point_lists = true;
  rig_.feed().infer_status = 1;
  flexlid_test::LogCapture log;
  EXPECT_FALSE(detector_.DoInference(Images(r), camera_.q, camera_.t, camera_.K(), {}, {},
                                     "check_all", result));
  EXPECT_TRUE(log.Has("[ERROR] Toilet seg detection inference status is 1"));
  EXPECT_TRUE(result->label_masks.empty());
  EXPECT_TRUE(result->point_lists.empty());
}

TEST_F(NearlidRoad, ASecondCallReplacesTheFirstAndNoObjectGivesEmptyLists) {
  auto result = std::make_shared<nd::NearlidStatusResultData>();
  ASSERT_TRUE(rig_.Detect(detector_,
                          fixture_scene::Render(fixture_scene::StandardToilet(100.0, 0.0), camera_),
                          camera_, result));
  ASSERT_EQ(result->label_masks.size(), 2u);

  fixture_scene::Scene lid_only = fixture_scene::StandardToilet(0.0, 0.0);
  ASSERT_TRUE(rig_.Detect(detector_, fixture_scene::Render(lid_only, camera_), camera_, result));
  ASSERT_EQ(result->label_masks.size(), 1u);  // a closed lid hides the seat
  EXPECT_EQ(result->label_masks.count(0), 1u);

  rig_.Plant({});
  ASSERT_TRUE(detector_.DoInference(Images(fixture_scene::Render(lid_only, camera_)), camera_.q,
                                    camera_.t, camera_.K(), {}, {}, "check_all", result));
  EXPECT_TRUE(result->label_masks.empty());
  ASSERT_EQ(result->point_lists.size(), 4u);
  for (const auto& list : result->point_lists) EXPECT_TRUE(list.empty());
}

TEST_F(NearlidRoad, EveryInferenceSetsTheLibraryAxes) {
  const fixture_scene::Rendering r =
      fixture_scene::Render(fixture_scene::StandardToilet(100.0, 0.0), camera_);
  auto result = std::make_shared<nd::NearlidStatusResultData>();
  nd::ToiletInfo turned;
  turned.toilet_pose.up_axis = Vector3d(0, 1, 0);
  turned.toilet_pose.in_axis = Vector3d(0, 0, 1);
  ASSERT_TRUE(rig_.Detect(detector_, r, camera_, result, turned));
  EXPECT_EQ(nl::kUpAxis, Vector3d(0, 1, 0));
  EXPECT_EQ(nl::kInAxis, Vector3d(0, 0, 1));
  ASSERT_TRUE(rig_.Detect(detector_, r, camera_, result));
  EXPECT_EQ(nl::kUpAxis, Vector3d(0, 0, 1));
  EXPECT_EQ(nl::kInAxis, Vector3d(-1, 0, 0));
}

TEST_F(NearlidRoad, RefusedImagesAndMissingPiecesLeaveTheResultUntouched) {
  const fixture_scene::Rendering r =
      fixture_scene::Render(fixture_scene::StandardToilet(100.0, 0.0), camera_);
  rig_.Plant(fixture_scene::PlantedObjects(r));
  cv::Mat colour16;
  r.color.convertTo(colour16, CV_16UC3, 256);
  cv::Mat depth8;
  r.depth.convertTo(depth8, CV_8UC1);
  struct Case {
    const char* what;
    nl::ImageMap images;
    bool throws;
  };
  const Case cases[] = {
      {"16-bit colour",
       {{"color", std::make_shared<cv::Mat>(colour16)},
        {"depth", std::make_shared<cv::Mat>(r.depth)}},
       false},
      {"two colour images for one slot",
       {{"color", std::make_shared<cv::Mat>(r.color)},
        {"color2", std::make_shared<cv::Mat>(r.color)},
        {"depth", std::make_shared<cv::Mat>(r.depth)}},
       false},
      {"8-bit depth",
       {{"color", std::make_shared<cv::Mat>(r.color)},
        {"depth", std::make_shared<cv::Mat>(depth8)}},
       true},
      {"no depth", {{"color", std::make_shared<cv::Mat>(r.color)}}, true},
      {"no colour", {{"depth", std::make_shared<cv::Mat>(r.depth)}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = std::make_shared<nd::NearlidStatusResultData>();
    flexlid_test::LogCapture log;
    if (c.throws) {
      EXPECT_ANY_THROW(detector_.DoInference(c.images, camera_.q, camera_.t, camera_.K(), {}, {},
                                             "check_all", result));
    } else {
      EXPECT_FALSE(detector_.DoInference(c.images, camera_.q, camera_.t, camera_.K(), {}, {},
                                         "check_all", result));
      EXPECT_TRUE(log.Has("[ERROR] PreProcess error"));
    }
    EXPECT_TRUE(result->label_masks.empty());
    EXPECT_TRUE(result->point_lists.empty());
  }
  // The detector stays usable.
  auto result = std::make_shared<nd::NearlidStatusResultData>();
  EXPECT_TRUE(detector_.DoInference(Images(r), camera_.q, camera_.t, camera_.K(), {}, {},
                                    "check_all", result));
  EXPECT_EQ(result->label_masks.size(), 2u);
}

TEST(NearlidInit, RefusalsAndConfigurationErrors) {
  {  // a camera table that does not fit the model's batch
    Rig rig(kFramework + 1, kPostProcess, 2);
    nl::Nearlid detector;
    flexlid_test::LogCapture log;
    EXPECT_FALSE(detector.Init(rig.config()));
    EXPECT_TRUE(
        log.Has("[ERROR] batch_num is not equal to input_size.size(), batch_num: 1, "
                "input_size.size(): 2"));
  }
  {  // the engine refuses the model
    Rig rig(kFramework + 2);
    rig.feed().init_status = -1;
    nl::Nearlid detector;
    flexlid_test::LogCapture log;
    EXPECT_FALSE(detector.Init(rig.config()));
    EXPECT_TRUE(log.Has("[ERROR] Init bowlmask model failed"));
  }
  {  // an output without a shape, a post-process file without topk
    Rig rig(kFramework + 3, "conf_thres: 0.5\nnms_thres: 0.45\n");
    nl::Nearlid detector;
    EXPECT_ANY_THROW(detector.Init(rig.config()));
    rig.config().engine_config.output_len["extra"] = 4;
    EXPECT_THROW(detector.Init(rig.config()), std::out_of_range);
  }
  {  // an output tensor the engine does not provide: raised at decoding
    Rig rig(kFramework + 4);
    rig.config().engine_config.output_len.erase("output1_mask");
    nl::Nearlid detector;
    ASSERT_TRUE(detector.Init(rig.config()));
    detector.export_point_lists = true;
    const fixture_scene::Camera camera = CloseCamera();
    const auto r = fixture_scene::Render(fixture_scene::StandardToilet(100.0, 0.0), camera);
    auto result = std::make_shared<nd::NearlidStatusResultData>();
    rig.Plant(fixture_scene::PlantedObjects(r));
    rig.feed().outputs.erase("output1_mask");
    EXPECT_THROW(detector.DoInference(Images(r), camera.q, camera.t, camera.K(), {}, {},
                                      "check_all", result),
                 std::out_of_range);
    EXPECT_TRUE(result->label_masks.empty());
  }
}

}  // namespace
