// The dirt status handler: its refusals, the image sources and the answer
// document.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "base64_codec.h"
#include "dirty_status_service.h"
#include "service_rig.h"
#include "toilet_status_answer.h"

namespace status_test {
namespace {

std::string PngBase64(const cv::Mat& image) {
  std::vector<unsigned char> png;
  cv::imencode(".png", image, png);
  return np::EncodeBase64(png.data(), png.size());
}

cv::Mat DecodePngBase64(const std::string& text) {
  const auto bytes = np::DecodeBase64(text);
  if (!bytes) return cv::Mat();
  return cv::imdecode(*bytes, cv::IMREAD_UNCHANGED);
}

enum class Detector { kTrue, kFalse, kThrows };

// The dirt service's world: a data root holding one image, a topic and a
// detector whose outcome the test picks.
struct DirtWorld {
  DirtWorld() {
    image_path = tree.root() / "t1" / "dirt.png";
    tree.Compartment("t1");
    cv::imwrite(image_path.string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    settings.color_topic = kColorTopic;
    settings.image_roots = {tree.root().string(), ""};
  }
  np::DirtyServicePorts Ports() {
    np::DirtyServicePorts ports;
    ports.wait_image = [this](const std::string&, sensor_msgs::msg::Image& out) {
      if (!topic_image) return false;
      out = *topic_image;
      return true;
    };
    ports.detect = [this](const np::DetectorImages& images,
                          std::shared_ptr<np::DirtyStatusResultData>& result) {
      seen = *images.at("color");
      if (mode == Detector::kThrows) throw std::runtime_error("proto tensor too small");
      result->boxes = {{1, 2, 3, 4}};
      result->confidences = {0.5f};
      result->class_ids = {2};
      result->areas = {4};
      return mode == Detector::kTrue;
    };
    ports.flow = flow.Port();
    return ports;
  }
  std::string Ask(const std::string& request) {
    return np::AnswerDirtyRequest(request, settings, Ports());
  }

  fixture_compartment_tree::CompartmentTree tree;
  std::filesystem::path image_path;
  np::DirtyServiceSettings settings;
  std::optional<sensor_msgs::msg::Image> topic_image;
  Detector mode = Detector::kTrue;
  cv::Mat seen;
  FlowRecorder flow;
};

TEST(DirtyStatusFailures, EveryRefusalAnswersAndReportsItsStep) {
  const std::vector<std::string> task_ok = {"reset:dirty_seg", "achieve_task:1"};
  const std::vector<std::string> image_failed = {"reset:dirty_seg", "achieve_task:1",
                                                 "achieve_image:0"};
  const std::vector<std::string> detect_failed = {"reset:dirty_seg", "achieve_task:1",
                                                  "achieve_image:1", "process_perception:0"};
  struct Row {
    const char* name;
    std::function<std::string(DirtWorld&)> request;
    std::function<void(DirtWorld&)> setup;
    std::string message;  // a trailing '*' compares the prefix only
    std::vector<std::string> flow;
  };
  const std::string big(33u << 20, 'A');
  const std::vector<Row> rows = {
      {"not YAML", [](DirtWorld&) { return "task_type: [x"; }, nullptr, "Invalid request: *", {}},
      {"a list",
       [](DirtWorld&) { return "[task_type]"; },
       nullptr,
       "Invalid request: the request is not a map",
       {}},
      {"no task_type, good path: refused before reading",
       [](DirtWorld& w) { return "image_path: " + w.image_path.string(); },
       nullptr,
       "task_type undeifined",
       {"reset:dirty_seg", "achieve_task:0"}},
      {"nothing on the topic", [](DirtWorld&) { return "task_type: x"; }, nullptr,
       "wait for " + kColorTopic + " failed.", image_failed},
      {"image_path outside the roots",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.tree.outside().string(); },
       [](DirtWorld& w) { w.tree.WriteFile("outside/a.png", "x"); }, "image_path not allowed",
       image_failed},
      {"image_path climbing out",
       [](DirtWorld& w) {
         return "task_type: x\nimage_path: " + (w.tree.root() / "t1/../../outside/a.png").string();
       },
       nullptr, "image_path not allowed", image_failed},
      {"image_path missing, image given: the image is not looked at",
       [](DirtWorld& w) {
         return "task_type: x\nimage_path: " + (w.tree.root() / "t1/none.png").string() +
                "\nimage: " + PngBase64(cv::Mat(4, 4, CV_8UC3));
       },
       nullptr, "Failed to read image from path", image_failed},
      {"image_path a map", [](DirtWorld&) { return "task_type: x\nimage_path: {a: 1}"; }, nullptr,
       "Invalid request: *", image_failed},
      {"33 MiB of text", [&big](DirtWorld&) { return "task_type: x\nimage: " + big; }, nullptr,
       "image too large (over 32 MiB)", image_failed},
      {"bad base64", [](DirtWorld&) { return "task_type: x\nimage: 'ab!d'"; }, nullptr,
       "Invalid base64 image", image_failed},
      {"base64 of no image", [](DirtWorld&) { return "task_type: x\nimage: aGVsbG8gd29ybGQh"; },
       nullptr, "Failed to decode base64 image", image_failed},
      {"detector false",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.image_path.string(); },
       [](DirtWorld& w) { w.mode = Detector::kFalse; }, "检测失败 推理过程出现bug", detect_failed},
      {"detector raises",
       [](DirtWorld& w) { return "task_type: x\nimage_path: " + w.image_path.string(); },
       [](DirtWorld& w) { w.mode = Detector::kThrows; }, "proto tensor too small", detect_failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DirtWorld world;
    if (row.setup) row.setup(world);
    const std::string answer = world.Ask(row.request(world));
    const std::string message = YAML::Load(answer)["message"].as<std::string>();
    if (!row.message.empty() && row.message.back() == '*') {
      EXPECT_EQ(message.rfind(row.message.substr(0, row.message.size() - 1), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(answer, np::DirtyErrorText(message));
    EXPECT_EQ(world.flow.events, row.flow);
  }
  EXPECT_EQ(np::DirtyErrorText("x"),
            "success: false\nmessage: x\nbbox_xyxy_list: ~\nconf_list: ~\narea_list: ~\n"
            "cls_list: ~\nmasks_base64: {}");
}

// Every image source reaches the detector as an 8-bit colour image, and the
// detector's own flag and message are answered unchanged.
TEST(DirtyStatusService, ImageSourcesAndAnswer) {
  DirtWorld world;
  cv::Mat png(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::circle(png, {320, 240}, 100, cv::Scalar(0, 255, 0), cv::FILLED);
  std::string answer = world.Ask("task_type: x\nimage: " + PngBase64(png));
  ASSERT_EQ(world.seen.size(), cv::Size(640, 480));
  EXPECT_EQ(cv::norm(world.seen, png, cv::NORM_INF), 0.0);
  YAML::Node doc = YAML::Load(answer);
  EXPECT_TRUE(doc["success"].as<bool>());
  EXPECT_EQ(doc["bbox_xyxy_list"][0].as<std::vector<float>>(), std::vector<float>({1, 2, 3, 4}));
  EXPECT_EQ(doc["cls_list"][0].as<int>(), 2);
  EXPECT_EQ(world.flow.events, std::vector<std::string>({"reset:dirty_seg", "achieve_task:1",
                                                         "achieve_image:1", "process_perception:1",
                                                         "post_process:1", "check:dirty_seg"}));

  world.Ask("task_type: x\nimage_path: " + world.image_path.string());
  EXPECT_EQ(world.seen.size(), cv::Size(64, 48));

  world.topic_image = ImageMessage(cv::Mat(6, 8, CV_8UC3, cv::Scalar(9, 9, 9)), "bgr8", kFrame);
  world.Ask("task_type: x");
  EXPECT_EQ(world.seen.size(), cv::Size(8, 6));
  EXPECT_EQ(world.seen.type(), CV_8UC3);
}

TEST(DirtyResultToYaml, MasksInKeyOrderAsEightBitPng) {
  np::DirtyStatusResultData result;
  result.success = false;
  result.message = "partial";
  result.boxes = {{1.5f, 2, 3, 4}, {}};
  result.areas = {0.1f};
  cv::Mat float_mask = cv::Mat::zeros(4, 5, CV_32FC1);
  float_mask.at<float>(1, 2) = 1.0f;
  result.masks[7] = cv::Mat(3, 3, CV_8UC1, cv::Scalar(255));
  result.masks[2] = float_mask;
  result.masks[5] = cv::Mat();
  const YAML::Node doc = np::DirtyResultToYaml(result);
  const std::string text = np::AnswerText(doc);
  EXPECT_EQ(doc["success"].as<bool>(), false);
  EXPECT_EQ(doc["message"].as<std::string>(), "partial");
  EXPECT_TRUE(doc["bbox_xyxy_list"][1].IsNull());
  EXPECT_NE(text.find("area_list:\n  - 0.100000001"), std::string::npos) << text;
  EXPECT_TRUE(doc["conf_list"].IsNull());
  EXPECT_NE(text.find("cls_list: ~"), std::string::npos);
  ASSERT_EQ(doc["masks_base64"].size(), 2u);
  EXPECT_LT(text.find("\n  2:"), text.find("\n  7:")) << text;
  const cv::Mat decoded = DecodePngBase64(doc["masks_base64"]["2"].as<std::string>());
  ASSERT_EQ(decoded.type(), CV_8UC1);
  cv::Mat expected = cv::Mat::zeros(4, 5, CV_8UC1);
  expected.at<uint8_t>(1, 2) = 255;
  EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);
}

TEST(Base64Codec, RoundTripAndRefusals) {
  for (const std::string bytes : {"", "a", "ab", "abc", "abcd"}) {
    const std::string text =
        np::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const auto back = np::DecodeBase64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes) << text;
  }
  EXPECT_EQ(np::EncodeBase64(reinterpret_cast<const unsigned char*>("ab"), 2), "YWI=");
  EXPECT_FALSE(np::DecodeBase64("YWI"));   // not a multiple of 4
  EXPECT_FALSE(np::DecodeBase64("Y!I="));  // outside the alphabet
  EXPECT_FALSE(np::DecodeBase64("===="));  // nothing but padding
  EXPECT_FALSE(np::DecodeBase64(std::string((32u << 20) + 4, 'A')));
}

TEST(PathUnderRoots, CanonicalPathsOnly) {
  fixture_compartment_tree::CompartmentTree tree;
  tree.Compartment("t1");
  tree.WriteFile("outside/x.png", "x");
  tree.Link("escape", tree.outside());
  const std::vector<std::string> roots = {tree.root().string()};
  EXPECT_TRUE(np::PathUnderRoots((tree.root() / "t1/x.png").string(), roots));
  EXPECT_FALSE(np::PathUnderRoots((tree.root() / "escape/x.png").string(), roots));
  EXPECT_FALSE(np::PathUnderRoots(tree.root().string(), roots));
  EXPECT_FALSE(np::PathUnderRoots((tree.root() / "t1/x.png").string(), {""}));
  EXPECT_FALSE(np::PathUnderRoots("", roots));
}

}  // namespace
}  // namespace status_test
