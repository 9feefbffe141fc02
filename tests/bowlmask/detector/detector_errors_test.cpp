// Start-up and inference failures of the detector.
#include <stdexcept>

#include <gtest/gtest.h>

#include "road_fixture.h"

namespace road_test {
namespace {

fixture_tensor::PlantedObject Box(int label, cv::Rect box) {
  fixture_tensor::PlantedObject o;
  o.label = label;
  o.box = box;
  return o;
}

bm::ImageMap Plain(cv::Size colour, cv::Size depth) {
  return {{"color", std::make_shared<cv::Mat>(colour, CV_8UC3, cv::Scalar(50, 60, 70))},
          {"depth", std::make_shared<cv::Mat>(depth, CV_16UC1, cv::Scalar(1000))}};
}

const cv::Matx33d kK{600, 0, 320, 0, 600, 240, 0, 0, 1};

TEST(DetectorErrors, RefusedModelAndUseBeforeInit) {
  Rig rig(7201, kPostProcess, 4, {640, 480});
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  const bd::ToiletInfo info;
  EXPECT_THROW(
      rig.detector().DoInference(Plain({640, 480}, {640, 480}), Eigen::Quaterniond::Identity(),
                                 Vector3d::Zero(), kK, info, info, "check_all", result),
      std::logic_error);
  rig.feed().init_status = -1;
  EXPECT_FALSE(rig.detector().Init(rig.config()));
  EXPECT_THROW(
      rig.detector().DoInference(Plain({640, 480}, {640, 480}), Eigen::Quaterniond::Identity(),
                                 Vector3d::Zero(), kK, info, info, "check_all", result),
      std::logic_error);

  rig.feed().init_status = 0;
  ASSERT_TRUE(rig.detector().Init(rig.config()));
  std::shared_ptr<bd::ToiletStatusResultData> none;
  EXPECT_THROW(
      rig.detector().DoInference(Plain({640, 480}, {640, 480}), Eigen::Quaterniond::Identity(),
                                 Vector3d::Zero(), kK, info, info, "check_all", none),
      std::invalid_argument);
}

TEST(DetectorErrors, CameraCountOtherThanModelBatchRefusesInit) {
  Rig rig(7206, kPostProcess, 4, {640, 480});
  bm::BowlmaskConfig two_cameras = rig.config();
  two_cameras.camera_infos["/camera2/color/image_raw"] = two_cameras.camera_infos.begin()->second;
  EXPECT_FALSE(rig.detector().Init(two_cameras));
  bm::BowlmaskConfig no_camera = rig.config();
  no_camera.camera_infos.clear();
  EXPECT_FALSE(rig.detector().Init(no_camera));
  EXPECT_TRUE(rig.detector().Init(rig.config()));
}

TEST(DetectorErrors, EngineFailureLeavesResultAndAxesAlone) {
  Rig rig(7202, kPostProcess, 4, {640, 480});
  ASSERT_TRUE(rig.detector().Init(rig.config()));
  rig.Plant({Box(0, cv::Rect(100, 100, 200, 150))});
  rig.feed().infer_status = 3;
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  result->lid.angle = 12.0;
  bd::ToiletInfo info;
  info.toilet_pose.up_axis = Vector3d(1, 0, 0);
  bm::kUpAxis = Vector3d(0, 0, 1);
  EXPECT_FALSE(rig.detector().DoInference(Plain({640, 480}, {640, 480}),
                                          Eigen::Quaterniond::Identity(), Vector3d::Zero(), kK,
                                          info, info, "check_all", result));
  EXPECT_EQ(result->lid.angle, 12.0);
  EXPECT_EQ(bm::kUpAxis, Vector3d(0, 0, 1));
}

TEST(DetectorErrors, MalformedInputsThrowClearErrors) {
  Rig rig(7203, kPostProcess, 4, {640, 480});
  ASSERT_TRUE(rig.detector().Init(rig.config()));
  rig.Plant({Box(0, cv::Rect(100, 100, 200, 150))});
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  const bd::ToiletInfo info;
  const auto q = Eigen::Quaterniond::Identity();

  try {
    rig.detector().DoInference(Plain({640, 480}, {320, 240}), q, Vector3d::Zero(), kK, info, info,
                               "check_all", result);
    ADD_FAILURE() << "expected a size mismatch";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Mask and depth size mismatch.");
  }
  bm::ImageMap no_depth = Plain({640, 480}, {640, 480});
  no_depth.erase("depth");
  EXPECT_THROW(rig.detector().DoInference(no_depth, q, Vector3d::Zero(), kK, info, info,
                                          "check_all", result),
               std::out_of_range);
}

TEST(DetectorErrors, FineClassWithoutReferencePoseThrows) {
  // A fifth class merged into the lid has no reference pose.
  const std::string text =
      "conf_thres: 0.5\nnms_thres: 0.45\ntopk: 20\n"
      "class: {0: a, 1: b, 2: c, 3: d, 4: e}\n"
      "merged_classes: {0: 0, 1: 0, 2: 1, 3: 1, 4: 0}\n";
  Rig rig(7204, text, 5, {640, 480});
  ASSERT_TRUE(rig.detector().Init(rig.config()));
  rig.Plant({Box(4, cv::Rect(100, 100, 200, 150))});
  auto result = std::make_shared<bd::ToiletStatusResultData>();
  const bd::ToiletInfo info;
  try {
    rig.detector().DoInference(Plain({640, 480}, {640, 480}), Eigen::Quaterniond::Identity(),
                               Vector3d::Zero(), kK, info, info, "check_all", result);
    ADD_FAILURE() << "expected an unknown fine class";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown class_id in GetToiletPartPoseInfo");
  }
}

TEST(DetectorErrors, SignTableLookup) {
  Rig rig(7205, kPostProcess, 4, {640, 480});
  ASSERT_TRUE(rig.detector().Init(rig.config()));
  EXPECT_EQ(rig.detector().AdjustNormalByFineClass(Vector3d(0, 0, 1), 1), Vector3d(0, 0, -1));
  EXPECT_EQ(rig.detector().AdjustNormalByFineClass(Vector3d(0, 0, 1), 2), Vector3d(0, 0, 1));
  try {
    rig.detector().AdjustNormalByFineClass(Vector3d(0, 0, 1), 9);
    ADD_FAILURE() << "expected a missing sign";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "fine_class_id not found in fine_class_sign_map");
  }
}

}  // namespace
}  // namespace road_test
