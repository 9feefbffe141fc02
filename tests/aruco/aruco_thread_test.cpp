// One pass of the ArUco worker over rendered marker scenes with known poses.
#include "aruco_detection/aruco_detection_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "fixture_aruco/marker_scene.h"
#include "fixture_wait/wait.h"
#include "log_capture.h"

namespace nuvexia::perception::threads {
namespace {

namespace fs = std::filesystem;
using fixture_aruco::MarkerScene;
using fixture_aruco::PlacedMarker;

const std::string kCam = "cam_left";

PlacedMarker Marker(int dictionary, int id, double x, double y, double len = 0.1) {
  PlacedMarker m;
  m.dictionary = dictionary;
  m.id = id;
  m.len = len;
  m.translation = Eigen::Vector3d(x, y, 0.0);
  return m;
}

// Two markers of dictionary 1, 0.3 m apart, 0.5 m in front of a camera with
// strong barrel distortion, the marker board slightly tilted.
MarkerScene TwoMarkers() {
  MarkerScene scene;
  scene.distortion = fixture_aruco::TypicalDistortion();
  scene.world_in_camera = fixture_aruco::WorldInFront(0.5, 15.0);
  scene.markers = {Marker(1, 3, -0.15, 0.05), Marker(1, 17, 0.15, -0.06)};
  return scene;
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("aruco_thread_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A worker configured for the scene.
  std::shared_ptr<ArucoDetectionConfig> Configure(const MarkerScene& scene) {
    const fs::path path = dir_ / "aruco.yaml";
    std::ofstream(path) << fixture_aruco::ConfigYaml(scene, kCam);
    auto config = std::make_shared<ArucoDetectionConfig>();
    EXPECT_TRUE(config->LoadFromYaml(path.string()));
    EXPECT_TRUE(thread_.Init(config));
    return config;
  }

  // One pass over `images`; the result record (empty when none was made).
  std::shared_ptr<ArucoDetectionResData> Run(std::map<std::string, cv::Mat> images,
                                             int* status = nullptr) {
    auto input = std::make_shared<ArucoDetectionInData>(123.5);
    for (auto& [camera, image] : images) input->camera_images[camera] = {77.0, "", image};
    nuvexia::utils::RecordMap in{{"rgb_input", input}}, out;
    const int result = thread_.RunOnce(in, out);
    if (status) *status = result;
    if (out.count("aruco_pose_output") == 0) return nullptr;
    return std::dynamic_pointer_cast<ArucoDetectionResData>(out.at("aruco_pose_output"));
  }

  fs::path dir_;
  ArucoDetectionThread thread_;
};

double AngleDeg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) * 180.0 / M_PI;
}

TEST_F(Worker, TwoMarkersGiveTheWorldPoseThroughTheLens) {
  const MarkerScene scene = TwoMarkers();
  auto config = Configure(scene);
  const cv::Mat image = fixture_aruco::Render(scene);
  auto result = Run({{kCam, image}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name(), "aruco_detection_res_data");
  EXPECT_EQ(result->time_stamp(), 123.5);

  ASSERT_EQ(result->camera_poses.count(kCam), 1u);
  const ArucoCameraPose& pose = result->camera_poses.at(kCam);
  const Eigen::Quaterniond truth(scene.world_in_camera.linear());
  EXPECT_EQ(pose.marker_num, 2);
  EXPECT_LT((pose.translation - scene.world_in_camera.translation()).norm(), 0.002);
  EXPECT_LT(AngleDeg(pose.rotation, truth), 0.3);

  const auto& markers = result->markers.at(kCam);
  ASSERT_EQ(markers.size(), 2u);
  for (const ArucoMarkerDetection& m : markers) {
    const PlacedMarker& placed = m.marker_id == 3 ? scene.markers[0] : scene.markers[1];
    EXPECT_LT((m.translation - fixture_aruco::CentreInCamera(scene, placed)).norm(), 0.003);
    EXPECT_EQ(m.stamp, 77.0);
    EXPECT_EQ(m.camera_name, kCam);
    EXPECT_EQ(m.dictionary_id, 1);
    EXPECT_FLOAT_EQ(m.len, 0.1f);
  }

  // The same image read as if the lens had no distortion is far off: the
  // scene does exercise the configured coefficients.
  config->camera_params.at(kCam).dist_coefficient.clear();
  auto ignored = Run({{kCam, image}});
  ASSERT_EQ(ignored->camera_poses.count(kCam), 1u);
  EXPECT_GT(
      (ignored->camera_poses.at(kCam).translation - scene.world_in_camera.translation()).norm(),
      0.002);
}

TEST_F(Worker, TwoDictionariesGiveOneCombinedPose) {
  MarkerScene scene = TwoMarkers();
  scene.markers = {Marker(2, 40, 0.15, 0.0), Marker(0, 5, -0.15, 0.0)};
  Configure(scene);
  auto result = Run({{kCam, fixture_aruco::Render(scene)}});
  const auto& markers = result->markers.at(kCam);
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].dictionary_id, 0);  // dictionaries in ascending order
  EXPECT_EQ(markers[1].dictionary_id, 2);
  const ArucoCameraPose& pose = result->camera_poses.at(kCam);
  EXPECT_EQ(pose.marker_num, 2);
  EXPECT_LT((pose.translation - scene.world_in_camera.translation()).norm(), 0.002);
  EXPECT_LT(AngleDeg(pose.rotation, Eigen::Quaterniond(scene.world_in_camera.linear())), 0.3);
}

TEST_F(Worker, MarkersBeyondThreeMetresAreDropped) {
  MarkerScene scene;
  scene.distortion = fixture_aruco::TypicalDistortion();
  scene.world_in_camera = fixture_aruco::WorldInFront(0.0);
  // Centres at 2.9 m and 3.1 m from the camera.
  PlacedMarker near = Marker(1, 1, -0.4, 0.0, 0.3);
  near.translation.z() = std::sqrt(2.9 * 2.9 - 0.4 * 0.4);
  PlacedMarker far = Marker(1, 2, 0.45, 0.0, 0.3);
  far.translation.z() = std::sqrt(3.1 * 3.1 - 0.45 * 0.45);
  scene.markers = {near, far};
  Configure(scene);
  auto result = Run({{kCam, fixture_aruco::Render(scene)}});
  const auto& markers = result->markers.at(kCam);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].marker_id, 1);
  EXPECT_NEAR(markers[0].translation.norm(), 2.9, 0.05);
  EXPECT_EQ(result->camera_poses.at(kCam).marker_num, 1);
  ASSERT_TRUE(result->viz_data);  // the dropped marker is still drawn
  EXPECT_EQ(result->viz_data->images.count(kCam), 1u);
}

// Which cameras are searched, with which dictionaries, and what each switch
// leaves in the result.
TEST_F(Worker, CamerasDictionariesAndSwitches) {
  MarkerScene scene = TwoMarkers();
  scene.markers = {Marker(1, 3, -0.15, 0.0), Marker(0, 9, 0.15, 0.0)};
  auto config = Configure(scene);
  const cv::Mat image = fixture_aruco::Render(scene);
  config->cam_name_dict_map.clear();  // dictionary 1 only
  config->id_to_marker_info[0][9] = config->id_to_marker_info.at(0).at(9);
  config->camera_params["cam_skipped"] = config->camera_params.at(kCam);
  config->skip_camera_name = {"cam_skipped"};
  const cv::Mat blank(720, 1280, CV_8UC3, cv::Scalar::all(200));

  auto result =
      Run({{kCam, image}, {"cam_skipped", image}, {"cam_unknown", image}, {"cam_blank", blank}});
  EXPECT_EQ(result->markers.count("cam_skipped") + result->markers.count("cam_unknown"), 0u);
  EXPECT_EQ(result->camera_poses.count("cam_skipped") + result->camera_poses.count("cam_unknown"),
            0u);
  ASSERT_EQ(result->markers.at(kCam).size(), 1u);
  EXPECT_EQ(result->markers.at(kCam)[0].dictionary_id, 1);
  EXPECT_EQ(result->camera_poses.at(kCam).marker_num, 1);
  // No camera parameters for the blank camera either: give it some.
  config->camera_params["cam_blank"] = config->camera_params.at(kCam);
  result = Run({{"cam_blank", blank}});
  EXPECT_TRUE(result->markers.at("cam_blank").empty());
  EXPECT_EQ(result->camera_poses.count("cam_blank"), 0u);
  EXPECT_FALSE(result->viz_data);  // nothing detected, nothing drawn

  // An id missing from the table is drawn but not reported.
  config->id_to_marker_info.at(1).erase(3);
  result = Run({{kCam, image}});
  EXPECT_TRUE(result->markers.at(kCam).empty());
  EXPECT_EQ(result->camera_poses.count(kCam), 0u);
  ASSERT_TRUE(result->viz_data);
  EXPECT_EQ(cv::norm(result->viz_data->images.at(kCam), image, cv::NORM_INF) > 0, true);

  // Corners off: markers but no pose; drawing off: no annotated images.
  config->id_to_marker_info.at(1)[3] = config->id_to_marker_info.at(0).at(9);
  config->use_marker_corners = false;
  config->draw_markers = false;
  result = Run({{kCam, image}});
  EXPECT_EQ(result->markers.at(kCam).size(), 1u);
  EXPECT_TRUE(result->camera_poses.empty());
  EXPECT_FALSE(result->viz_data);
}

TEST_F(Worker, InputWithoutRecordGivesNoResult) {
  Configure(TwoMarkers());
  int status = 1;
  EXPECT_FALSE(Run({}, &status) == nullptr);  // empty camera map: an empty result
  EXPECT_EQ(status, 0);
  nuvexia::utils::RecordMap out;
  nuvexia::utils::RecordMap none;
  EXPECT_EQ(thread_.RunOnce(none, out), -1);
  nuvexia::utils::RecordMap wrong{{"rgb_input", std::make_shared<ArucoDetectionResData>(1.0)}};
  EXPECT_EQ(thread_.RunOnce(wrong, out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(thread_.name(), "arcuo_det");
}

// An image OpenCV refuses fails that pass only: the worker logs the error and
// serves the next input.
TEST_F(Worker, OpenCvErrorEndsOnlyThatPass) {
  const MarkerScene scene = TwoMarkers();
  auto config = Configure(scene);
  config->input_queue =
      std::make_shared<nuvexia::utils::BlockingQueue<nuvexia::utils::QueueData>>(5);
  config->output_queue =
      std::make_shared<nuvexia::utils::BlockingQueue<nuvexia::utils::QueueData>>(5);
  aruco_test::LogCapture log;
  std::thread worker([this] { thread_.Run(); });
  for (const cv::Mat& image : {cv::Mat(), fixture_aruco::Render(scene)}) {
    nuvexia::utils::QueueData item;
    auto input = std::make_shared<ArucoDetectionInData>(1.0);
    input->camera_images[kCam] = {1.0, "", image};
    item.data["rgb_input"] = input;
    config->input_queue->Push(item);
  }
  nuvexia::utils::QueueData out;
  const bool got =
      config->output_queue->PopWithTimeout(out, fixture_wait::Scaled(std::chrono::seconds(30)));
  thread_.Stop();
  worker.join();
  ASSERT_TRUE(got);
  auto result = std::dynamic_pointer_cast<ArucoDetectionResData>(out.data.at("aruco_pose_output"));
  EXPECT_EQ(result->camera_poses.at(kCam).marker_num, 2);
  EXPECT_TRUE(log.Has("run of thread arcuo_det raised")) << log.Text();
}

}  // namespace
}  // namespace nuvexia::perception::threads
