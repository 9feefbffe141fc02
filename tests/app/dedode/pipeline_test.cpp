// The localisation pipeline on the synthetic compartment: accuracy from an
// offset initial pose, return codes, the record tasks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dedode/tensor_names.h"
#include "fixture_keypoint_dataset/plane_world.h"
#include "pipeline_rig.h"
#include "test_support.h"

namespace dedode_test {
namespace {

namespace fs = std::filesystem;
using nuvexia::perception::dedode::CameraPoseLoc;
using nuvexia::perception::dedode::DedodeData;

Eigen::Isometry3d ResultPose(const CameraPoseLoc& pose) {
  return Eigen::Translation3d(pose.translation.cast<double>()) *
         pose.rotation.cast<double>().normalized();
}

Eigen::Matrix4f Matrix(const Eigen::Isometry3d& pose) { return pose.matrix().cast<float>(); }

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { fc::ScriptedEngine().Reset(); }

  // Loads the scene's data set into a fresh localiser with `config` changes.
  void Start(const CompartmentScene& scene, bool gpu,
             const std::function<void(DedodeInferenceConfig&)>& change = {}) {
    scene.WriteDataSet(dir_.str() + "/data", "a1", "close");
    config_ = RigConfig(dir_.str() + "/data", gpu);
    config_.camera_infos["cam/left"] = scene.CameraInfo();
    if (change) change(config_);
    ASSERT_TRUE(loc_.Init(config_));
    ASSERT_TRUE(loc_.ReadDataSet("a1", "close"));
  }

  DedodeData Frame(const CompartmentScene& scene, const Eigen::Isometry3d& initial) const {
    DedodeData frame;
    frame.color = scene.view.color;
    frame.depth = scene.view.depth;
    frame.transformation = Matrix(initial);
    return frame;
  }

  ScratchDir dir_{"dedode_pipeline"};
  DedodeInferenceConfig config_;
  DedodeLoc loc_;
};

struct AccuracyCase {
  bool distorted;
  bool gpu_match;
};

class PipelineAccuracy : public Pipeline, public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(PipelineAccuracy, OffsetInitialPoseConvergesToTheTruth) {
  const CompartmentScene scene(GetParam().distorted);
  Start(scene, GetParam().gpu_match);
  scene.Script({0.5, 0.1, 1000, 5});
  const Eigen::Isometry3d truth = IsometryOf(scene.camera);
  const Eigen::Isometry3d initial = fixture::Perturb(truth, 0.05, 3.0);

  std::map<std::string, CameraPoseLoc> results;
  ASSERT_EQ(loc_.DoDetect({{"cam/left", Frame(scene, initial)}}, true, results), 0);
  ASSERT_EQ(results.count("cam/left"), 1u);
  const PoseGap gap = Gap(ResultPose(results["cam/left"]), truth);
  EXPECT_LT(gap.metres, 0.005);
  EXPECT_LT(gap.degrees, 0.3);
  EXPECT_LT(results["cam/left"].image_error, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Lens, PipelineAccuracy,
                         ::testing::Values(AccuracyCase{false, false}, AccuracyCase{false, true},
                                           AccuracyCase{true, false}, AccuracyCase{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.distorted ? "Distorted" : "Pinhole") +
                                  (info.param.gpu_match ? "ModelMatcher" : "ProcessorMatcher");
                         });

// The localiser configuration as it ships, with only the models (the scripted
// engine instead of the model files) and the data root replaced.
TEST_F(Pipeline, ShippedConfigurationLocalisesTheCompartment) {
  DedodeInferenceConfig shipped;
  ASSERT_TRUE(DedodeLoc::ReadConfig(PERCEPTION_CONFIG_DIR "/dedode_inference_config.yaml",
                                    PERCEPTION_CONFIG_DIR, shipped));
  for (auto* engine :
       {&shipped.detect_config, &shipped.description_config, &shipped.match_config}) {
    engine->model_path = "scripted";
    engine->framework = fc::kScriptedFramework;
  }
  const CompartmentScene scene;
  Start(scene, shipped.use_gpu_match, [&](DedodeInferenceConfig& c) {
    shipped.toilet_data_path = c.toilet_data_path;
    shipped.camera_infos = c.camera_infos;
    c = shipped;
  });
  scene.Script({0.5, 0.1, 1000, 5});
  const Eigen::Isometry3d truth = IsometryOf(scene.camera);
  std::map<std::string, CameraPoseLoc> results;
  ASSERT_EQ(loc_.DoDetect({{"cam/left", Frame(scene, fixture::Perturb(truth, 0.05, 3.0))}}, true,
                          results),
            0);
  const PoseGap gap = Gap(ResultPose(results.at("cam/left")), truth);
  EXPECT_LT(gap.metres, 0.005);
  EXPECT_LT(gap.degrees, 0.3);
}

TEST_F(Pipeline, ReturnCodes) {
  const CompartmentScene scene;
  const Eigen::Isometry3d truth = IsometryOf(scene.camera);
  struct Case {
    const char* name;
    size_t keypoints;      // observed keypoints (no noise, no wrong ones)
    int fail_detect_from;  // 0: never
    bool second_frame;
    int expected;
    size_t poses;
  };
  const Case cases[] = {
      {"30 pairs reach the threshold", 30, 0, false, 0, 1},
      {"29 pairs do not", 29, 0, false, -2, 0},
      {"detector fails on the second frame", 400, 2, true, -1, 1},
      {"detector fails at once", 400, 1, false, -1, 0},
  };
  Start(scene, false, [](DedodeInferenceConfig& c) {
    c.image_match_pairs_threshold = 30;
    c.camera_infos["cam/right"] = c.camera_infos["cam/left"];
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fc::ScriptedEngine().Reset();
    scene.Script({0.0, 0.0, c.keypoints, 5});
    fc::ScriptedEngine().fail_detect_from = c.fail_detect_from;
    std::map<std::string, DedodeData> frames = {{"cam/left", Frame(scene, truth)}};
    if (c.second_frame) frames["cam/right"] = Frame(scene, truth);
    std::map<std::string, CameraPoseLoc> results;
    EXPECT_EQ(loc_.DoDetect(frames, false, results), c.expected);
    EXPECT_EQ(results.size(), c.poses);
  }
}

TEST_F(Pipeline, FramesWithoutCameraOrDataAreSkipped) {
  const CompartmentScene scene;
  Start(scene, false);
  scene.Script();
  std::map<std::string, CameraPoseLoc> results;
  EXPECT_EQ(loc_.DoDetect({}, false, results), -2);
  EXPECT_EQ(loc_.DoDetect({{"unknown", Frame(scene, IsometryOf(scene.camera))}}, false, results),
            -2);
  EXPECT_EQ(fc::ScriptedEngine().detect_calls, 0);
}

TEST_F(Pipeline, MatcherInputsCarryTheConfiguredScaleAndCappedMask) {
  const CompartmentScene scene;
  Start(scene, true, [](DedodeInferenceConfig& c) {
    c.dual_softmax_inv_temp = 20.9f;
    c.max_kp_num = 300;
  });
  scene.Script();
  std::map<std::string, CameraPoseLoc> results;
  loc_.DoDetect({{"cam/left", Frame(scene, IsometryOf(scene.camera))}}, false, results);
  using nuvexia::perception::dedode::kInvTemp;
  using nuvexia::perception::dedode::kMaskA;
  const auto& in = loc_.match_inputs();
  EXPECT_EQ(reinterpret_cast<const int32_t*>(in.at(kInvTemp).data->data())[0], 20);
  const auto* mask = reinterpret_cast<const int32_t*>(in.at(kMaskA).data->data());
  EXPECT_NE(mask[299], 0);
  EXPECT_EQ(mask[300], 0);
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> KeysOf(const YAML::Node& node) {
  std::set<std::string> keys;
  for (const auto& kv : node) keys.insert(kv.first.as<std::string>());
  return keys;
}

TEST_F(Pipeline, RecordingWritesTheInputsAndOnlyLocalisedResults) {
  const CompartmentScene scene;
  const fs::path record = dir_ / "record";
  fs::create_directories(record);
  Start(scene, false, [&](DedodeInferenceConfig& c) {
    c.record_input = true;
    c.record_path = record.string();
  });
  const Eigen::Isometry3d truth = IsometryOf(scene.camera);
  struct Case {
    const char* name;
    size_t keypoints;
    bool localised;
  };
  for (const Case& c : {Case{"localised", 400, true}, Case{"too few pairs", 10, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(record);
    fs::create_directories(record);
    scene.Script({0.0, 0.0, c.keypoints, 5});
    std::map<std::string, CameraPoseLoc> results;
    loc_.DoDetect({{"cam/left", Frame(scene, truth)}}, true, results);

    std::set<std::string> files = {"camera_info.yaml", "cam_left_depth.png", "cam_left_color.jpg",
                                   "cam_left_transformation.yaml"};
    std::set<std::string> keys = {"camara_info", "cam/left_depth", "cam/left_color",
                                  "cam/left_transformation"};
    if (c.localised) {
      files.insert("cam_left_res.yaml");
      keys.insert("cam/left_res");
    }
    EXPECT_EQ(FilesIn(record), files);
    ASSERT_TRUE(loc_.record_node());
    EXPECT_EQ(KeysOf(*loc_.record_node()), keys);

    const YAML::Node pose = YAML::LoadFile((record / "cam_left_transformation.yaml").string());
    const auto values = pose["transformation"].as<std::vector<float>>();
    ASSERT_EQ(values.size(), 16u);
    EXPECT_FLOAT_EQ(values[3], static_cast<float>(truth.translation().x()));  // row by row
    EXPECT_FLOAT_EQ(values[15], 1.0f);
    if (c.localised) {
      const YAML::Node res = YAML::LoadFile((record / "cam_left_res.yaml").string());
      const auto q = res["camera_pose"]["rotation"].as<std::vector<float>>();
      const Eigen::Quaterniond truth_q(truth.linear());
      EXPECT_NEAR(std::abs(q[0]), std::abs(truth_q.w()), 1e-3);  // w first
      EXPECT_TRUE(res["score"]["plane_error"].IsDefined());
      EXPECT_TRUE(res["use_init_loc"].as<bool>());
      EXPECT_EQ((*loc_.record_node())["cam/left_res"]["use_init_loc"].as<bool>(), true);
    }
  }
}

TEST_F(Pipeline, WithoutARecordFolderNothingIsWrittenAnywhere) {
  const CompartmentScene scene;
  Start(scene, false, [](DedodeInferenceConfig& c) {
    c.record_input = true;
    c.record_path.clear();
  });
  scene.Script();
  const fs::path cwd = fs::current_path();
  const fs::path empty = dir_ / "cwd";
  fs::create_directories(empty);
  fs::current_path(empty);
  std::map<std::string, CameraPoseLoc> results;
  EXPECT_EQ(loc_.DoDetect({{"cam/left", Frame(scene, IsometryOf(scene.camera))}}, false, results),
            0);
  EXPECT_TRUE(loc_.ReadDataSet("a1", "close"));
  fs::current_path(cwd);
  EXPECT_TRUE(FilesIn(empty).empty());
  EXPECT_FALSE(loc_.record_node());
}

TEST_F(Pipeline, AnExceptionOfARecordTaskLeavesDoDetectAfterAllTasksEnded) {
  const CompartmentScene scene;
  const fs::path record = dir_ / "record";
  fs::create_directories(record);
  Start(scene, false, [&](DedodeInferenceConfig& c) {
    c.record_input = true;
    c.record_path = record.string();
  });
  scene.Script();
  DedodeData frame = Frame(scene, IsometryOf(scene.camera));
  frame.color = cv::Mat();  // the JPEG encoder refuses an empty image
  std::map<std::string, CameraPoseLoc> results;
  EXPECT_ANY_THROW(loc_.DoDetect({{"cam/left", frame}}, false, results));
  EXPECT_TRUE(fs::exists(record / "camera_info.yaml"));
}

}  // namespace
}  // namespace dedode_test
