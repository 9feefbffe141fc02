// Loading and reloading the ArUco worker's configuration file.
#include "aruco_detection/aruco_detection_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "log_capture.h"

namespace nuvexia::perception::threads {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("aruco_config_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& text, const std::string& name = "aruco.yaml") {
    const fs::path path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path dir_;
};

const char* const kCamera =
    "camera_params:\n"
    "  cam_a: {intrinsic: [900, 0, 640, 0, 910, 360, 0, 0, 1, 7], dist_coefficient: [-0.1, "
    "0.02]}\n";

void ExpectPoint(const cv::Point3f& p, float x, float y, float z) {
  EXPECT_NEAR(p.x, x, 1e-6f);
  EXPECT_NEAR(p.y, y, 1e-6f);
  EXPECT_NEAR(p.z, z, 1e-6f);
}

TEST_F(ConfigFile, LoadsEveryKey) {
  const std::string path =
      Write(std::string(kCamera) +
            "skip_camera_name: [cam_x, cam_y]\n"
            "cam_name_dict_map: {cam_a: [0, 0, 3], cam_b: []}\n"
            "id_to_marker_info:\n"
            "  1:\n"
            "    7: {len: 0.1, rotation: [1, 0, 0, 0], translation: [0, 0, 0]}\n"
            "    8: {len: 0.2, rotation: [2, 0, 0, 0, 9], translation: [1, 2, 3, 4],\n"
            "        corners: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]}\n");
  ArucoDetectionConfig config;
  ASSERT_TRUE(config.LoadFromYaml(path));
  EXPECT_TRUE(config.loaded);
  EXPECT_EQ(config.yaml_path, path);

  const ArucoCameraParam& cam = config.camera_params.at("cam_a");
  EXPECT_EQ(cam.intrinsic, cv::Matx33f(900, 0, 640, 0, 910, 360, 0, 0, 1));
  EXPECT_EQ(cam.dist_coefficient, (std::vector<float>{-0.1f, 0.02f}));
  EXPECT_EQ(config.skip_camera_name, (std::set<std::string>{"cam_x", "cam_y"}));
  EXPECT_EQ(config.cam_name_dict_map.at("cam_a"), (std::set<int>{0, 3}));
  EXPECT_EQ(config.cam_name_dict_map.count("cam_b"), 0u);  // empty list: no entry

  const ArucoMarkerInfo& square = config.id_to_marker_info.at(1).at(7);
  ASSERT_EQ(square.corners.size(), 4u);
  ExpectPoint(square.corners[0], -0.05f, -0.05f, 0);
  ExpectPoint(square.corners[1], 0.05f, -0.05f, 0);
  ExpectPoint(square.corners[2], 0.05f, 0.05f, 0);
  ExpectPoint(square.corners[3], -0.05f, 0.05f, 0);

  const ArucoMarkerInfo& given = config.id_to_marker_info.at(1).at(8);
  EXPECT_FLOAT_EQ(given.len, 0.2f);
  EXPECT_TRUE(given.rotation.isApprox(Eigen::Quaterniond::Identity()));  // normalised
  EXPECT_EQ(given.translation, Eigen::Vector3d(1, 2, 3));
  ASSERT_EQ(given.corners.size(), 4u);
  ExpectPoint(given.corners[0], 1, 2, 3);
  ExpectPoint(given.corners[3], 10, 11, 12);  // numbers past the twelfth ignored
}

// Derived corners follow the marker's pose in the marker world, with an
// unnormalised rotation taken as its direction only.
TEST_F(ConfigFile, DerivedCornersFollowThePose) {
  // 90 degrees about z, written twice as long.
  const std::string path = Write(
      "id_to_marker_info: {2: {5: {len: 0.2, rotation: [1.4142135623730951, 0, 0, "
      "1.4142135623730951], translation: [1, 0, 0.5]}}}\n");
  ArucoDetectionConfig config;
  ASSERT_TRUE(config.LoadFromYaml(path));
  const auto& corners = config.id_to_marker_info.at(2).at(5).corners;
  ASSERT_EQ(corners.size(), 4u);
  ExpectPoint(corners[0], 1.1f, -0.1f, 0.5f);  // (-0.1, -0.1) turned to (0.1, -0.1)
  ExpectPoint(corners[1], 1.1f, 0.1f, 0.5f);
}

TEST_F(ConfigFile, EmptyMapLoadsNothing) {
  ArucoDetectionConfig config;
  ASSERT_TRUE(config.LoadFromYaml(Write("other_key: 1\n")));
  EXPECT_TRUE(config.camera_params.empty());
  EXPECT_TRUE(config.skip_camera_name.empty());
  EXPECT_TRUE(config.cam_name_dict_map.empty());
  EXPECT_TRUE(config.id_to_marker_info.empty());
}

TEST_F(ConfigFile, MissingFileIsNamed) {
  aruco_test::LogCapture log;
  ArucoDetectionConfig config;
  const std::string path = (dir_ / "absent.yaml").string();
  EXPECT_FALSE(config.LoadFromYaml(path));
  EXPECT_FALSE(config.loaded);
  EXPECT_TRUE(log.Has("file " + path + " doesnot exist")) << log.Text();
}

// Every malformed file fails the load with one message naming it; what was
// read before the bad entry stays.
TEST_F(ConfigFile, MalformedFilesFailTheLoad) {
  const std::string marker = "id_to_marker_info: {1: {3: {len: 0.1, ";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not YAML", "camera_params: [unclosed\n"},
      {"camera without dist_coefficient",
       std::string(kCamera) + "  cam_b: {intrinsic: [1, 0, 0, 0, 1, 0, 0, 0, 1]}\n"},
      {"intrinsic of 8",
       std::string(kCamera) +
           "  cam_b: {intrinsic: [1, 0, 0, 0, 1, 0, 0, 0], dist_coefficient: []}\n"},
      {"skip list not a list", std::string(kCamera) + "skip_camera_name: cam_x\n"},
      {"dictionaries not a list", std::string(kCamera) + "cam_name_dict_map: {cam_a: 3}\n"},
      {"dictionary not a number", std::string(kCamera) + "cam_name_dict_map: {cam_a: [x]}\n"},
      {"zero rotation",
       std::string(kCamera) + marker + "rotation: [0, 0, 0, 0], translation: [0, 0, 0]}}}\n"},
      {"tiny rotation",
       std::string(kCamera) + marker + "rotation: [1e-7, 0, 0, 0], translation: [0, 0, 0]}}}\n"},
      {"rotation of 3",
       std::string(kCamera) + marker + "rotation: [1, 0, 0], translation: [0, 0, 0]}}}\n"},
      {"translation of 2",
       std::string(kCamera) + marker + "rotation: [1, 0, 0, 0], translation: [0, 0]}}}\n"},
      {"corners of 11", std::string(kCamera) + marker +
                            "rotation: [1, 0, 0, 0], translation: [0, 0, 0], "
                            "corners: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]}}}\n"},
      {"len missing", std::string(kCamera) + "id_to_marker_info: {1: {3: {rotation: [1, 0, 0, 0], "
                                             "translation: [0, 0, 0]}}}\n"},
  };
  for (const Case& c : cases) {
    aruco_test::LogCapture log;
    const std::string path = Write(c.text);
    ArucoDetectionConfig config;
    EXPECT_FALSE(config.LoadFromYaml(path)) << c.what;
    EXPECT_FALSE(config.loaded) << c.what;
    EXPECT_TRUE(log.Has("fail to load " + path + ", error is ")) << c.what << ": " << log.Text();
    if (c.text.rfind(kCamera, 0) == 0) {
      EXPECT_EQ(config.camera_params.count("cam_a"), 1u) << c.what;  // read before the error
    }
    EXPECT_EQ(config.camera_params.count("cam_b"), 0u) << c.what;
    if (config.id_to_marker_info.count(1) != 0) {
      EXPECT_EQ(config.id_to_marker_info.at(1).count(3), 0u) << c.what << ": no half marker";
    }
  }
}

TEST_F(ConfigFile, RepeatedLoadsAccumulate) {
  ArucoDetectionConfig config;
  ASSERT_TRUE(config.LoadFromYaml(Write(
      "skip_camera_name: [a]\ncam_name_dict_map: {c: [1]}\n"
      "id_to_marker_info: {1: {1: {len: 0.1, rotation: [1, 0, 0, 0], translation: [0, 0, 0]}}}\n",
      "first.yaml")));
  ASSERT_TRUE(config.LoadFromYaml(
      Write("skip_camera_name: [b]\ncam_name_dict_map: {c: [2]}\n"
            "id_to_marker_info: {1: {1: {len: 0.3, rotation: [1, 0, 0, 0], translation: [0, 0, 0]},"
            " 2: {len: 0.1, rotation: [1, 0, 0, 0], translation: [0, 0, 0]}}}\n",
            "second.yaml")));
  EXPECT_EQ(config.skip_camera_name, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(config.cam_name_dict_map.at("c"), (std::set<int>{1, 2}));
  EXPECT_FLOAT_EQ(config.id_to_marker_info.at(1).at(1).len, 0.3f);
  EXPECT_EQ(config.id_to_marker_info.at(1).size(), 2u);
}

TEST_F(ConfigFile, ReloadReplacesOnlyTheMarkerTable) {
  ArucoDetectionConfig config;
  ASSERT_TRUE(config.LoadFromYaml(
      Write(std::string(kCamera) + "skip_camera_name: [x]\n"
                                   "id_to_marker_info: {1: {1: {len: 0.1, rotation: [1, 0, 0, 0], "
                                   "translation: [0, 0, 0]}, 2: {len: 0.1, rotation: [1, 0, 0, 0], "
                                   "translation: [0, 0, 0]}}}\n")));

  YAML::Node no_table = YAML::Load("camera_params: {}\nskip_camera_name: [y]\n");
  EXPECT_TRUE(config.ReloadFromYamlData(no_table));
  EXPECT_EQ(config.id_to_marker_info.at(1).size(), 2u);
  EXPECT_EQ(config.skip_camera_name, std::set<std::string>{"x"});

  YAML::Node table = YAML::Load(
      "camera_params: {}\n"
      "id_to_marker_info: {4: {9: {len: 0.5, rotation: [1, 0, 0, 0], translation: [0, 0, 0]}}}\n");
  EXPECT_TRUE(config.ReloadFromYamlData(table));
  ASSERT_EQ(config.id_to_marker_info.size(), 1u);
  EXPECT_FLOAT_EQ(config.id_to_marker_info.at(4).at(9).len, 0.5f);
  EXPECT_EQ(config.camera_params.count("cam_a"), 1u);  // untouched

  const std::vector<std::string> bad = {
      "id_to_marker_info: {4: {9: {len: 0.5, rotation: [0, 0, 0, 0], translation: [0, 0, 0]}}}",
      "id_to_marker_info: {4: {9: {len: 0.5, rotation: [1, 0, 0, 0], translation: [0]}}}",
      "id_to_marker_info: {4: {9: {len: x, rotation: [1, 0, 0, 0], translation: [0, 0, 0]}}}",
  };
  for (const std::string& text : bad) {
    aruco_test::LogCapture log;
    YAML::Node node = YAML::Load(text);
    EXPECT_FALSE(config.ReloadFromYamlData(node)) << text;
    EXPECT_TRUE(log.Has("fail to reload, error is ")) << text << ": " << log.Text();
    EXPECT_TRUE(config.id_to_marker_info.empty() || config.id_to_marker_info.at(4).empty())
        << text << ": the old table is gone, no half marker";
  }
}

}  // namespace
}  // namespace nuvexia::perception::threads
