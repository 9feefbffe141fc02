// Every refusal of the toilet status and close handlers: the exact error
// document and the flow steps reported, one table per service.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "service_rig.h"
#include "toilet_status_answer.h"
#include "toilet_status_service.h"

namespace status_test {
namespace {

const char* const kSteps[] = {"achieve_task_type", "check_task_type",   "check_uuid",
                              "check_exist_point", "check_rgb",         "check_depth",
                              "check_rsync",       "check_camera_info", "check_tf",
                              "process_perception"};

// The flow of a request whose steps pass up to `failing` (an index of kSteps),
// which fails; -1 for a request refused after step `passed` without a step.
std::vector<std::string> FailAt(const std::string& flow, int failing, int passed = -1) {
  std::vector<std::string> events = {"reset:" + flow};
  const int last = failing >= 0 ? failing : passed + 1;
  for (int i = 0; i < last; ++i) events.push_back(std::string(kSteps[i]) + ":1");
  if (failing >= 0) events.push_back(std::string(kSteps[failing]) + ":0");
  return events;
}

enum class Detector { kTrue, kFalse, kThrows };

struct Row {
  const char* name;
  std::string request;
  std::function<void(FakeWorld&, Detector&)> setup;
  std::string message;  // exact; a trailing '*' compares the prefix only
  std::vector<std::string> flow;
  std::function<void(FakeWorld&)> verify = nullptr;  // none: the answer and flow say it all
};

void RunTable(const np::ToiletServiceKind& kind, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    Detector mode = Detector::kTrue;
    if (row.setup) row.setup(world, mode);
    const auto ports = world.Ports([&mode](auto&&...) -> bool {
      if (mode == Detector::kThrows) throw std::runtime_error("fine class 7 out of range");
      return mode == Detector::kTrue;
    });
    const std::string answer = np::AnswerToiletRequest(kind, row.request, world.settings, ports);
    const YAML::Node doc = YAML::Load(answer);
    const std::string message = doc["message"].as<std::string>();
    if (!row.message.empty() && row.message.back() == '*') {
      EXPECT_EQ(message.rfind(row.message.substr(0, row.message.size() - 1), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(answer, np::AnswerText(np::BuildStatusErrorAnswer(message)));
    EXPECT_EQ(world.flow.events, row.flow);
    if (row.verify) row.verify(world);
  }
}

const std::string kLocation = "translation: [0, 0, 0]\nrotation: [1, 0, 0, 0]\n";

std::vector<Row> CommonTailRows(const std::string& flow, const std::string& request,
                                const std::string& detector_failure) {
  return {
      {"no colour image", request, [](FakeWorld& w, Detector&) { w.images.clear(); },
       "wait for " + kColorTopic + " failed.", FailAt(flow, 4)},
      {"no depth image", request, [](FakeWorld& w, Detector&) { w.images[kDepthTopic].clear(); },
       "wait for " + kDepthTopic + " failed.", FailAt(flow, 5)},
      // The detector reads colour as bgr8 and depth as 16UC1, as they come.
      {"colour as rgb8", request,
       [](FakeWorld& w, Detector&) {
         w.images[kColorTopic] = {ImageMessage(cv::Mat(6, 8, CV_8UC3), "rgb8", kFrame)};
       },
       "image on " + kColorTopic + " refused: image encoding 'rgb8' is not the bgr8 it takes",
       FailAt(flow, 4)},
      {"depth as 32FC1", request,
       [](FakeWorld& w, Detector&) {
         w.images[kDepthTopic] = {ImageMessage(cv::Mat(6, 8, CV_32FC1), "32FC1", kFrame)};
       },
       "image on " + kDepthTopic + " refused: image encoding '32FC1' is not the 16UC1 it takes",
       FailAt(flow, 5)},
      {"frames differ", request,
       [](FakeWorld& w, Detector&) { w.PublishSmallPair("cam_c", "cam_d"); },
       "depth frame cam_d color frame cam_c not the same", FailAt(flow, 6)},
      {"no camera information", request, [](FakeWorld& w, Detector&) { w.infos.clear(); },
       "no camera info in frame id " + kFrame, FailAt(flow, 7)},
      {"no camera transform", request, [](FakeWorld& w, Detector&) { w.tf_ok = false; },
       "call tf failed.", FailAt(flow, 8)},
      {"detector false, record off: a failed record all the same", request,
       [](FakeWorld&, Detector& d) { d = Detector::kFalse; }, detector_failure, FailAt(flow, 9),
       [](FakeWorld& w) {
         const auto records = w.Records();
         ASSERT_EQ(records.size(), 1u);
         EXPECT_TRUE(std::filesystem::exists(records[0] / "color_failed.jpg"));
         EXPECT_TRUE(std::filesystem::exists(records[0] / "depth.png"));
       }},
      {"detector raises", request, [](FakeWorld&, Detector& d) { d = Detector::kThrows; },
       "fine class 7 out of range", FailAt(flow, 9)},
  };
}

TEST(ToiletStatusFailures, EveryRefusalAnswersAndReportsItsStep) {
  const std::string flow = "toilet_seg";
  const std::string open = "task_type: open_lid\ntoilet_id: t1\n" + kLocation;
  std::vector<Row> rows = {
      {"not YAML", "task_type: [open", nullptr, "Invalid request: *", {}},
      {"a list", "[task_type, open_lid]", nullptr, "Invalid request: the request is not a map", {}},
      {"no task_type", "toilet_id: t1", nullptr, "task_type undeifined", FailAt(flow, 0)},
      {"task_type a map", "task_type: {a: 1}\ntoilet_id: t1", nullptr, "Invalid request: *",
       FailAt(flow, 0)},
      {"unknown task", "task_type: open_door\ntoilet_id: t1", nullptr,
       "Received unknown task_type: open_door", FailAt(flow, 1)},
      {"no toilet_id", "task_type: check_all", nullptr, "Received no toilet id/need key toilet_id",
       FailAt(flow, 2)},
      {"toilet_id leaves the root", "task_type: check_all\ntoilet_id: ../x", nullptr,
       "Toilet ID folder does not exist: ../x", FailAt(flow, 3)},
      {"unknown compartment", "task_type: check_all\ntoilet_id: t9", nullptr,
       "Toilet ID folder does not exist: t9", FailAt(flow, 3)},
      {"open without rotation", "task_type: open_lid\ntoilet_id: t1\ntranslation: [0, 0, 0]",
       nullptr, "Missing 'translation' or 'rotation' in pose", FailAt(flow, -1, 3)},
      {"NaN in the location",
       "task_type: open_lid\ntoilet_id: t1\ntranslation: [0, .nan, 0]\n"
       "rotation: [1, 0, 0, 0]",
       nullptr, "Translation must be a list of 3 finite numbers", FailAt(flow, -1, 3)},
      {"infinity in the location",
       "task_type: close_seat\ntoilet_id: t1\ntranslation: [.inf, 0, 0]\n"
       "rotation: [1, 0, 0, 0]",
       nullptr, "Translation must be a list of 3 finite numbers", FailAt(flow, -1, 3)},
      {"check without a location and without tf", "task_type: check_seat\ntoilet_id: t1",
       [](FakeWorld& w, Detector&) { w.base_tf_ok = false; },
       "no arm base location: the request has no 'translation' and 'rotation' and the transform "
       "from the world frame to the arm base is not available",
       FailAt(flow, -1, 3)},
      {"check with a broken location",
       "task_type: check_all\ntoilet_id: t1\nrotation: [1, 0, 0, 0]", nullptr,
       "Missing 'translation' or 'rotation' in pose", FailAt(flow, -1, 3)},
      {"non-numeric location",
       "task_type: open_lid\ntoilet_id: t1\ntranslation: [a, 0, 0]\nrotation: [1, 0, 0, 0]",
       nullptr, "Invalid request: *", FailAt(flow, -1, 3)},
  };
  for (Row& row : CommonTailRows(flow, open, "detected failed. 没有找到正确的抓取位置")) {
    rows.push_back(std::move(row));
  }
  RunTable(np::kToiletStatusKind, rows);
}

TEST(ToiletCloseFailures, EveryRefusalAnswersAndReportsItsStep) {
  const std::string flow = "toilet_seg_close";
  const std::string close = "task_type: close_lid\ntoilet_id: t1\n" + kLocation;
  std::vector<Row> rows = {
      {"not YAML", "{task_type: close_lid", nullptr, "Invalid request: *", {}},
      {"a list", "- close_lid", nullptr, "Invalid request: the request is not a map", {}},
      {"no task_type", "toilet_id: t1", nullptr, "task_type undefined", FailAt(flow, 0)},
      {"status task", "task_type: check_all\ntoilet_id: t1", nullptr,
       "close service only supports close_lid and close_seat", FailAt(flow, 1)},
      {"no toilet_id", "task_type: close_seat", nullptr, "toilet_id required", FailAt(flow, 2)},
      {"toilet_id leaves the root", "task_type: close_seat\ntoilet_id: ../x\n" + kLocation, nullptr,
       "Toilet ID folder does not exist: ../x", FailAt(flow, 3)},
      {"no location: also a check-like request needs it", "task_type: close_lid\ntoilet_id: t1",
       nullptr, "Missing 'translation' or 'rotation' in pose", FailAt(flow, -1, 3)},
      {"NaN in the location",
       "task_type: close_lid\ntoilet_id: t1\ntranslation: [0, 0, .nan]\n"
       "rotation: [1, 0, 0, 0]",
       nullptr, "Translation must be a list of 3 finite numbers", FailAt(flow, -1, 3)},
      {"text path_id", close + "path_id: three", nullptr, "Invalid request: *",
       FailAt(flow, -1, 3)},
  };
  for (Row& row :
       CommonTailRows(flow, close, "close task detection failed. 没有找到正确的抓取位置")) {
    rows.push_back(std::move(row));
  }
  RunTable(np::kToiletCloseKind, rows);
}

}  // namespace
}  // namespace status_test
