#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "toilet_status_answer.h"

namespace {

using namespace nuvexia::perception;

std::vector<std::string> KeysInOrder(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first.as<std::string>());
  return keys;
}

std::shared_ptr<ToiletStatusResultData> Result(double lid_angle, double seat_angle) {
  auto result = std::make_shared<ToiletStatusResultData>();
  result->lid.angle = lid_angle;
  result->seat.angle = seat_angle;
  result->lid.left_axis_point = {0.125, -0.5, 1.75};
  result->seat.front_end_point = {3.0, 2.0, 1.0};
  return result;
}

// The answer as another node reads it: the response text parsed back.
YAML::Node Answer(const std::string& task, const std::shared_ptr<ToiletStatusResultData>& result) {
  auto response = std::make_shared<ArmPerceptionCommon::Response>();
  FillToiletStatusResponse(task, result, response);
  return YAML::Load(response->response);
}

TEST(StatusAnswerTest, AngleAndTaskTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct AngleRow {
    double angle;
    std::string status;
  };
  const AngleRow angles[] = {
      {-90.1, "Undetected"}, {-90.0, "Close"},    {14.9, "Close"}, {15.0, "Half open"},
      {80.0, "Half open"},   {80.1, "Open"},      {360.0, "Open"}, {360.1, "Undetected"},
      {361.0, "Undetected"}, {nan, "Undetected"},
  };
  const double seat_closed = 5.0;
  for (const AngleRow& row : angles) {
    const bool lid_detected = row.status != "Undetected";
    struct TaskRow {
      std::string task;
      bool success;
      std::string message;
    };
    const TaskRow tasks[] = {
        {"check_all", true, "Toilet pose processed successfully"},
        {"open_lid", lid_detected,
         lid_detected ? "Toilet pose processed successfully" : "Lid status undetected."},
        {"close_seat", true, "Toilet pose processed successfully"},
        {"open_door", false, "Invalid task type: open_door"},
    };
    for (const TaskRow& task : tasks) {
      const YAML::Node answer = Answer(task.task, Result(row.angle, seat_closed));
      const std::string at = task.task + " at " + std::to_string(row.angle);
      EXPECT_EQ(answer["lid"]["status"].as<std::string>(), row.status) << at;
      EXPECT_EQ(answer["seat"]["status"].as<std::string>(), "Close") << at;
      EXPECT_EQ(answer["lid"]["angle"].as<double>(), 0.0) << at;
      EXPECT_EQ(answer["seat"]["angle"].as<double>(), 0.0) << at;
      const double real = answer["lid"]["real_angle"].as<double>();
      if (std::isnan(row.angle)) {
        EXPECT_TRUE(std::isnan(real)) << at;
      } else {
        EXPECT_EQ(real, row.angle) << at;
      }
      EXPECT_EQ(answer["seat"]["real_angle"].as<double>(), seat_closed) << at;
      EXPECT_EQ(answer["success"].as<bool>(), task.success) << at;
      EXPECT_EQ(answer["message"].as<std::string>(), task.message) << at;
    }
  }
}

TEST(StatusAnswerTest, UndetectedPartsTable) {
  struct Row {
    std::string task;
    double lid;
    double seat;
    bool success;
    std::string message;
  };
  const Row rows[] = {
      {"check_all", 361, 361, false, "Both lid and seat statuses undetected."},
      {"check_all", 361, 5, true, "Toilet pose processed successfully"},
      {"check_seat", 30, 361, false, "Seat status undetected."},
      {"close_seat", 361, 90, true, "Toilet pose processed successfully"},
  };
  for (const Row& row : rows) {
    const YAML::Node answer = Answer(row.task, Result(row.lid, row.seat));
    EXPECT_EQ(answer["success"].as<bool>(), row.success) << row.task;
    EXPECT_EQ(answer["message"].as<std::string>(), row.message) << row.task;
  }
}

TEST(StatusAnswerTest, KeysAndValuesInTheirOrder) {
  records_test::LogCapture log;
  const YAML::Node answer = Answer("check_all", Result(37.5, 361));
  EXPECT_EQ(KeysInOrder(answer), (std::vector<std::string>{"lid", "seat", "success", "message"}));
  const std::vector<std::string> part_keys{"left_axis_point",
                                           "right_axis_point",
                                           "front_center_point",
                                           "front_center_pose",
                                           "front_end_point",
                                           "angle",
                                           "status",
                                           "real_angle"};
  EXPECT_EQ(KeysInOrder(answer["lid"]), part_keys);
  EXPECT_EQ(KeysInOrder(answer["seat"]), part_keys);
  EXPECT_EQ(KeysInOrder(answer["lid"]["front_end_point"]),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(answer["lid"]["left_axis_point"]["x"].as<double>(), 0.125);
  EXPECT_EQ(answer["lid"]["left_axis_point"]["y"].as<double>(), -0.5);
  EXPECT_EQ(answer["lid"]["left_axis_point"]["z"].as<double>(), 1.75);
  EXPECT_EQ(answer["seat"]["front_end_point"]["x"].as<double>(), 3.0);
  EXPECT_EQ(answer["lid"]["front_end_point"]["z"].as<double>(), 1.0);  // default (0, 0, 1)
  EXPECT_EQ(answer["success"].Scalar(), "true");
  EXPECT_EQ(log.Texts("INFO"), std::vector<std::string>{"当前使用的是相对于出的点的位姿 恒为0度"});
}

TEST(StatusAnswerTest, ErrorAnswerText) {
  auto response = std::make_shared<ArmPerceptionCommon::Response>();
  response->response = "earlier text";
  FillStatusErrorResponse(response, "x");
  EXPECT_EQ(response->response,
            "success: false\nmessage: x\nlid:\n  status: TaskError\nseat:\n  status: TaskError");
}

}  // namespace
