// The localisation handler in one process: each way a request ends, with its
// message, publication and flow steps, and the poses of the two tasks.
#include <gtest/gtest.h>

#include <fstream>

#include <tf2_msgs/msg/tf_message.hpp>

#include "dedode/dedode_inference.h"
#include "http_stub.h"
#include "fixture_wait/wait.h"
#include "loc_app_fixture.h"
#include "test_support.h"

namespace loc_test {
namespace {

using quorvane_arm_perception_srvs::srv::ArmPerceptionCommon;
namespace fc = fixture_compartment;

// Frames of the test compartment (see SetUpTestSuite).
const Eigen::Isometry3d kRobotInMap =
    Eigen::Translation3d(2.0, 1.0, 0.0) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ());
const Eigen::Isometry3d kArmOnRobot = Eigen::Isometry3d(Eigen::Translation3d(0.1, 0.0, 0.3));

Eigen::Quaterniond Q(const Eigen::Isometry3d& p) { return Eigen::Quaterniond(p.linear()); }

// Steps the flow trace reported as passed for `flow`, or "no flow".
std::string FlowSteps(const dedode_test::LogCapture& log, const std::string& flow) {
  for (const char* level : {"INFO", "WARN"}) {
    for (const auto& line : log.Lines(level)) {
      if (line.find("flow trace: " + flow + " ") == std::string::npos) continue;
      const auto open = line.find('(');
      return line.substr(open + 1, line.find(')') - open - 1);
    }
  }
  return "no flow";
}

class LocService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new dedode_test::CompartmentScene();
    const fs::path a1 = DataRoot() / "a1";
    scene_->WriteDataSet(DataRoot().string(), "a1", "close");
    auto no_planes = fc::DataSetOf(scene_->compartment, scene_->map);
    no_planes.plan_means.clear();
    no_planes.plan_norms.clear();
    fixture::WriteKeypointDataSet((a1 / "mapping_data/noplanes").string(), no_planes);
    for (const char* state : {"close", "noplanes", "empty"}) WritePoseFile(a1, state, kRobotInMap);
    WritePoseFile(a1, "zero", kRobotInMap, "base_footprint", "map", 0.0);
    // 1e39 is beyond the single precision the file is read in: infinite.
    WritePoseFile(a1, "inf", Eigen::Translation3d(1e39, 0.0, 0.0) * kRobotInMap);

    app_ = new LocApp(LocParams("h"));
    app_->cameras["cam_color"] = CameraInfoOf(scene_->camera, {});
    app_->Start();
    helper_ = std::make_shared<rclcpp::Node>("loc_test_helper");
    executor_ = new rclcpp::executors::MultiThreadedExecutor(rclcpp::ExecutorOptions(), 3);
    executor_->add_node(app_->node());
    executor_->add_node(helper_);
    spinner_ = new std::thread([] { executor_->spin(); });
    // Robot at its mapping pose, camera where the scene's camera is.
    const Eigen::Isometry3d camera = dedode_test::IsometryOf(scene_->camera);
    const rclcpp::Time t0(0, 0, RCL_ROS_TIME);
    app_->SendTransform("map", "base_footprint", t0, Q(kRobotInMap), kRobotInMap.translation(),
                        true);
    app_->SendTransform("base_footprint", "base_link", t0, Q(kArmOnRobot),
                        kArmOnRobot.translation(), true);
    app_->SendTransform("base_link", "arm_camera_tool_link", t0, Q(camera), camera.translation(),
                        true);
    images_ = new ImagePublisher(helper_, "/loc_h/color", "/loc_h/depth", scene_->view.color,
                                 scene_->view.depth);
    results_ = new ResultListener(helper_, "/loc_res_h");
    fixture_wait::WaitUntil([] { return results_->Matched(); }, std::chrono::seconds(30));
  }
  static void TearDownTestSuite() {
    delete images_;
    delete results_;
    executor_->cancel();
    spinner_->join();
    delete spinner_;
    delete executor_;
    helper_.reset();
    delete app_;
    delete scene_;
  }
  void SetUp() override {
    fc::ScriptedEngine().Reset();
    scene_->Script();
    images_->Set({});
    results_->Take(0, 0);
    // An image's age on arrival is the machine's doing; the tests set the
    // ages that matter in the stamps they write, against this limit.
    app_->config_.time_diff_from_loc_camera = kImageAgeLimitS;
  }

  static constexpr double kImageAgeLimitS = 600.0;

  static YAML::Node Call(const std::string& request) {
    auto rq = std::make_shared<ArmPerceptionCommon::Request>();
    rq->request = request;
    auto rs = std::make_shared<ArmPerceptionCommon::Response>();
    app_->HandleArmEndNoArucoLocalizationServiceLocal(rq, rs);
    return YAML::Load(rs->response);
  }
  static void Recording(bool on) {
    app_->dedode_config_.record_input = on;
    app_->dedode_loc_->config().record_input = on;
  }

  static dedode_test::CompartmentScene* scene_;
  static LocApp* app_;
  static std::shared_ptr<rclcpp::Node> helper_;
  static rclcpp::executors::MultiThreadedExecutor* executor_;
  static std::thread* spinner_;
  static ImagePublisher* images_;
  static ResultListener* results_;
};
dedode_test::CompartmentScene* LocService::scene_ = nullptr;
LocApp* LocService::app_ = nullptr;
std::shared_ptr<rclcpp::Node> LocService::helper_;
rclcpp::executors::MultiThreadedExecutor* LocService::executor_ = nullptr;
std::thread* LocService::spinner_ = nullptr;
ImagePublisher* LocService::images_ = nullptr;
ResultListener* LocService::results_ = nullptr;

const char kImageRequest[] = "{task_type: loc_no_aruco, uuid: a1, map_type: close}";

TEST_F(LocService, FailuresAnswerTheirMessagePublicationAndFlow) {
  struct Row {
    const char* name;
    std::string request;
    std::function<void()> setup;
    std::string message;  // exact, or a prefix when it ends in "*"
    size_t published;
    std::string flow;  // passed steps of the flow the request opened
  };
  const std::string all_before_map = "get_camera, camera_time, get_tf";
  const Row rows[] = {
      {"invalid task", "{task_type: x, uuid: a1, map_type: close}", [] {},
       "invalid type x not loc_no_aruco", 1, "no flow"},
      {"not yaml", "[: bad", [] {}, "load request yaml failed, msg is *", 0, "no flow"},
      {"no uuid", "{task_type: loc_no_aruco, map_type: close}", [] {},
       "load request yaml failed, msg is *", 0, "no flow"},
      {"no pose file", "{task_type: loc_robot_base, uuid: b2, map_type: close}", [] {},
       "get arm base in base of b2 close tf failed ", 1, "no flow"},
      {"uuid out of the data root", "{task_type: loc_no_aruco, uuid: /etc, map_type: close}", [] {},
       "get arm base in base of /etc close tf failed ", 1, "no flow"},
      {"uuid climbing out", "{task_type: loc_no_aruco, uuid: ../a1, map_type: close}", [] {},
       "get arm base in base of ../a1 close tf failed ", 1, "no flow"},
      {"map_type climbing out",
       "{task_type: loc_no_aruco, uuid: a1, map_type: ../../a1/traj/close}", [] {},
       "get arm base in base of a1 ../../a1/traj/close tf failed ", 1, "no flow"},
      {"zero orientation", "{task_type: loc_robot_base, uuid: a1, map_type: zero}", [] {},
       "get robot base of a1 zero failed ", 1, ""},
      {"non-finite position", "{task_type: loc_robot_base, uuid: a1, map_type: inf}", [] {},
       "get robot base of a1 inf failed ", 1, ""},
      {"no images", kImageRequest,
       [] {
         images_->Set({"cam_color", "cam_color", "bgr8", 0, false});
       },
       "wait for /loc_h/color failed.", 1, ""},
      {"frames differ", kImageRequest,
       [] {
         images_->Set({"cam_color", "cam_depth"});
       },
       "depth frame cam_depth color frame cam_colornot the same", 1, ""},
      {"images too old", kImageRequest,
       [] {
         images_->Set({"cam_color", "cam_color", "bgr8", 2 * kImageAgeLimitS});
       },
       "image  frame cam_colortime not near, diff is depth: *", 1, "get_camera"},
      {"no camera information", kImageRequest,
       [] {
         images_->Set({"cam_other", "cam_other"});
       },
       "no camera info in frame id cam_other", 1, "get_camera, camera_time"},
      {"camera pose unknown", kImageRequest,
       [] { app_->config_.camera_tool_link_frame = "no_such_link"; }, "call tf failed.", 1,
       "get_camera, camera_time"},
      {"no data set", "{task_type: loc_no_aruco, uuid: a1, map_type: empty}", [] {},
       "read data set uuid a1map type empty", 1, all_before_map},
      {"detector fails", kImageRequest, [] { fc::ScriptedEngine().fail_detect_from = 1; },
       "do loc failed, uuid a1map type closewhen infer", 1, all_before_map + ", get_map"},
      {"nothing matched", kImageRequest, [] { fc::ScriptedEngine().Reset(); },
       "do loc failed, uuid a1map type close", 1, all_before_map + ", get_map, infer_success"},
      {"NaN plane error", "{task_type: loc_no_aruco, uuid: a1, map_type: noplanes}", [] {},
       "plane error nan more than threshold 0.010000", 0,
       all_before_map + ", get_map, infer_success"},
      {"error above its limit", kImageRequest,
       [] { app_->config_.loc_image_error_threshold = 1e-6f; }, "image error 0.00*", 0,
       all_before_map + ", get_map, infer_success"},
      {"record task throws", kImageRequest,
       [] {
         Recording(true);
         images_->Set({"cam_color", "cam_color", "8UC2"});
       },
       "internal error: *", 0, all_before_map + ", get_map"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto saved = app_->config_;
    row.setup();
    results_->Take(0, 200);
    dedode_test::LogCapture log;
    const YAML::Node answer = Call(row.request);
    app_->config_ = saved;
    Recording(false);
    images_->Set({});
    fc::ScriptedEngine().Reset();
    scene_->Script();

    EXPECT_FALSE(answer["success"].as<bool>());
    const std::string message = answer["message"].as<std::string>();
    if (row.message.back() == '*') {
      EXPECT_EQ(message.rfind(row.message.substr(0, row.message.size() - 1), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(results_->Take(row.published).size(), row.published);
    if (!row.flow.empty()) {
      EXPECT_EQ(FlowSteps(log, "loc_no_aruco"), row.flow);
    }
    if (row.published == 0 && message.rfind("plane", 0) == 0) {
      EXPECT_TRUE(answer["arm_base_end"].IsMap());  // answered with its figures
      EXPECT_TRUE(answer["error"]["plane_error"].IsDefined());
    }
  }
}

TEST_F(LocService, ImageLocalisationAnswersPublishesAndBroadcasts) {
  Recording(true);
  dedode_test::LogCapture log;
  const YAML::Node answer = Call(kImageRequest);
  Recording(false);
  ASSERT_TRUE(answer["success"].as<bool>()) << YAML::Dump(answer);
  std::vector<std::string> keys;
  for (const auto& kv : answer) keys.push_back(kv.first.as<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "dedode", "arm_base_end", "camera_end",
                                            "error", "message"}));
  EXPECT_EQ(answer["message"].as<std::string>(), "success");
  EXPECT_EQ(FlowSteps(log, "loc_no_aruco"),
            "get_camera, camera_time, get_tf, get_map, infer_success, loc_success");

  // The robot stands at its mapping pose: the arm base is the world origin.
  const auto t = answer["arm_base_end"]["translation"].as<std::vector<double>>();
  const auto q = answer["arm_base_end"]["rotation"].as<std::vector<double>>();
  EXPECT_LT(Eigen::Vector3d(t[0], t[1], t[2]).norm(), 0.005);
  EXPECT_LT(Eigen::AngleAxisd(Eigen::Quaterniond(q[0], q[1], q[2], q[3])).angle() * 180 / M_PI,
            0.3);
  EXPECT_TRUE(answer["dedode"]["cam_color_res"].IsMap());

  const auto docs = results_->Take(1);
  ASSERT_EQ(docs.size(), 1u);
  const YAML::Node records = YAML::Load(docs[0]);
  std::set<std::string> entries;
  for (const auto& kv : records) entries.insert(kv.first.as<std::string>());
  EXPECT_EQ(entries, (std::set<std::string>{"base_link_to_base_footprint_tf",
                                            "arm_camera_tool_link_to_base_link_tf",
                                            "arm_camera_tool_link_to_map_tf"}));

  Eigen::Quaterniond wq;
  Eigen::Vector3d wt;
  double stamp = 0;
  ASSERT_TRUE(app_->LookupTransform("base_link", "aruco_world", rclcpp::Time(0, 0, RCL_ROS_TIME),
                                    wq, wt, stamp,
                                    fixture_wait::ScaledSeconds(std::chrono::seconds(10))));
  EXPECT_LT((wt + Eigen::Vector3d(t[0], t[1], t[2])).norm(), 1e-4);  // the inverse of B
}

TEST_F(LocService, RobotBaseTaskAtTheMappingPose) {
  Recording(true);
  dedode_test::LogCapture log;
  const YAML::Node answer = Call("{task_type: loc_robot_base, uuid: a1, map_type: close}");
  Recording(false);
  ASSERT_TRUE(answer["success"].as<bool>()) << YAML::Dump(answer);
  std::vector<std::string> keys;
  for (const auto& kv : answer) keys.push_back(kv.first.as<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "robot_base_end", "arm_base_end",
                                            "toilet_map_base_end"}));
  const auto f_t = answer["arm_base_end"]["translation"].as<std::vector<double>>();
  const auto f_q = answer["arm_base_end"]["rotation"].as<std::vector<double>>();
  for (double v : f_t) EXPECT_NEAR(v, 0.0, 1e-9);
  EXPECT_NEAR(std::abs(f_q[0]), 1.0, 1e-9);
  const auto e_t = answer["toilet_map_base_end"]["translation"].as<std::vector<double>>();
  const Eigen::Vector3d expected = (kRobotInMap * kArmOnRobot).translation();
  EXPECT_NEAR(e_t[0], expected.x(), 1e-6);
  EXPECT_NEAR(e_t[1], expected.y(), 1e-6);
  EXPECT_EQ(FlowSteps(log, "loc_robot_base"), "get_map, get_tf");

  const auto docs = results_->Take(1);
  ASSERT_EQ(docs.size(), 1u);
  std::set<std::string> entries;
  for (const auto& kv : YAML::Load(docs[0])) entries.insert(kv.first.as<std::string>());
  EXPECT_EQ(entries, (std::set<std::string>{"base_link_to_base_footprint_tf", "base_link_to_map_tf",
                                            "base_footprint_to_map_tf"}));
  // The same transforms as files in the request's record folder.
  const fs::path folder = app_->dedode_config_.record_path;
  for (const char* file : {"base_link_to_base_footprint_tf.yaml", "base_link_to_map_tf.yaml",
                           "base_footprint_to_map_tf.yaml"}) {
    EXPECT_TRUE(fs::exists(folder / file)) << file;
  }
}

TEST_F(LocService, WithoutANewRecordFolderNothingIsRecorded) {
  Recording(true);
  const std::string base = app_->dedode_config_.record_path_base;
  app_->dedode_config_.record_path_base = "/proc/no_records_here";
  dedode_test::LogCapture log;
  const YAML::Node answer = Call(kImageRequest);
  app_->dedode_config_.record_path_base = base;
  Recording(false);
  EXPECT_TRUE(answer["success"].as<bool>());
  EXPECT_FALSE(answer["dedode"]);
  EXPECT_EQ(YAML::Load(results_->Take(1).at(0)).size(), 0u);
  size_t errors = 0;
  for (const auto& line : log.Lines("ERROR"))
    errors += line.find("no record folder") != std::string::npos;
  EXPECT_EQ(errors, 1u);
}

// World-frame translations the static broadcaster has sent, in order.
class WorldFrameListener {
 public:
  explicit WorldFrameListener(const std::shared_ptr<rclcpp::Node>& node) {
    sub_ = node->create_subscription<tf2_msgs::msg::TFMessage>(
        "/tf_static", rclcpp::QoS(100).transient_local(),
        [this](const tf2_msgs::msg::TFMessage::ConstSharedPtr msg) {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const auto& t : msg->transforms) {
            if (t.child_frame_id != "aruco_world") continue;
            const auto& v = t.transform.translation;
            sent_.emplace_back(v.x, v.y, v.z);
          }
        });
  }
  // Waits (at most 20 s) until `count` messages carried `translation`.
  bool WaitFor(const Eigen::Vector3d& translation, size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (Count(translation) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  size_t Count(const Eigen::Vector3d& translation) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(sent_.begin(), sent_.end(), [&](const auto& v) {
      return (v - translation).norm() < 1e-9;
    }));
  }

 private:
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr sub_;
  std::mutex mutex_;
  std::vector<Eigen::Vector3d> sent_;
};

TEST_F(LocService, RemoteVariantAgainstALoopbackServer) {
  HttpStub stub;
  WorldFrameListener world(helper_);
  const std::string good =
      "{success: true, q_arm_base_to_world: [1, 0, 0, 0], t_arm_base_to_world: [1, 2, 3], "
      "q_camera_to_world: [1, 0, 0, 0], t_camera_to_world: [0, 0, 1], image_error: 0.001, "
      "cloud_error: 0.002}";
  // Answers that fail after their poses were read: arm base at (7, 8, 9).
  const std::string poses_then =
      "{success: true, q_arm_base_to_world: [1, 0, 0, 0], t_arm_base_to_world: [7, 8, 9], "
      "q_camera_to_world: [1, 0, 0, 0], t_camera_to_world: [0, 0, 1], ";
  struct Row {
    const char* name;
    std::string url;
    int status;
    std::string body;
    std::string message;  // exact, or a prefix when it ends in "*"
  };
  const Row rows[] = {
      {"success", stub.Url(), 200, good, "success"},
      {"server says no", stub.Url(), 200, "{success: false, message: no map here}", "no map here"},
      {"garbage", stub.Url(), 200, "{{{ not yaml", "load request yaml failed, msg is *"},
      {"not a map", stub.Url(), 200, "just text", "server answer is not a map"},
      {"status 500", stub.Url(), 500, good, "http status 500"},
      {"empty answer", stub.Url(), 200, "", "http responce empty."},
      {"short list", stub.Url(), 200,
       "{success: true, q_arm_base_to_world: [1, 0, 0], t_arm_base_to_world: [1, 2, 3], "
       "q_camera_to_world: [1, 0, 0, 0], t_camera_to_world: [0, 0, 1]}",
       "server answer q_arm_base_to_world holds fewer than 4 numbers"},
      {"zero quaternion", stub.Url(), 200,
       "{success: true, q_arm_base_to_world: [0, 0, 0, 0], t_arm_base_to_world: [1, 2, 3], "
       "q_camera_to_world: [1, 0, 0, 0], t_camera_to_world: [0, 0, 1]}",
       "server answer q_arm_base_to_world is no rotation"},
      {"http to another host", "http://192.0.2.1:9/loc", 200, good,
       "loc_url http://192.0.2.1:9/loc refused: *"},
      {"other scheme", "ftp://127.0.0.1/loc", 200, good, "loc_url ftp://127.0.0.1/loc refused: *"},
      // The refusal names the address without its login or query values.
      {"login in the address", "http://Ru2:Pw5@192.0.2.1:9/loc?token=Tk3", 200, good,
       "loc_url http://***@192.0.2.1:9/loc?token=*** refused: *"},
      {"no image error", stub.Url(), 200, poses_then + "cloud_error: 0.002}",
       "load request yaml failed, msg is *"},
      {"no cloud error", stub.Url(), 200, poses_then + "image_error: 0.001}",
       "load request yaml failed, msg is *"},
      {"success after the failures", stub.Url(), 200, good, "success"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto saved = app_->config_;
    app_->config_.loc_url = row.url;
    stub.Answer(row.status, row.body);
    const size_t before = stub.Received().size();
    auto rq = std::make_shared<ArmPerceptionCommon::Request>();
    rq->request = "{task_type: loc_robot_base, aruco_config_path: x, uuid: a1, map_type: close}";
    auto rs = std::make_shared<ArmPerceptionCommon::Response>();
    app_->HandleArmEndNoArucoLocalizationService(rq, rs);
    app_->config_ = saved;
    const YAML::Node answer = YAML::Load(rs->response);
    const std::string message = answer["message"].as<std::string>();
    if (row.message.back() == '*') {
      EXPECT_EQ(message.rfind(row.message.substr(0, row.message.size() - 1), 0), 0u) << message;
    } else {
      EXPECT_EQ(message, row.message);
    }
    EXPECT_EQ(answer["success"].as<bool>(), row.message == "success");
    const bool refused = row.url != stub.Url();
    EXPECT_EQ(stub.Received().size(), before + (refused ? 0 : 1));
    if (row.message != "success") continue;
    EXPECT_EQ(answer["arm_base_end"]["translation"].as<std::vector<double>>(),
              (std::vector<double>{1, 2, 3}));
    EXPECT_FALSE(answer["error"]["plane_error"]);
    const YAML::Node sent = YAML::Load(stub.Received().back());
    std::vector<std::string> keys;
    for (const auto& kv : sent) keys.push_back(kv.first.as<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"color_jpg", "map_type", "depth_png", "uuid",
                                              "camera_info_k", "camera_info_d",
                                              "q_camera_to_arm_base", "t_camera_to_arm_base"}));
    Eigen::Quaterniond wq;
    Eigen::Vector3d wt;
    double stamp = 0;
    ASSERT_TRUE(app_->LookupTransform("base_link", "aruco_world", rclcpp::Time(0, 0, RCL_ROS_TIME),
                                      wq, wt, stamp,
                                      fixture_wait::ScaledSeconds(std::chrono::seconds(10))));
    EXPECT_LT((wt - Eigen::Vector3d(-1, -2, -3)).norm(), 1e-9);
  }
  // Once the last success's transform has arrived, every earlier one has: no
  // failed answer moved the world frame.
  EXPECT_TRUE(world.WaitFor(Eigen::Vector3d(-1, -2, -3), 2));
  EXPECT_EQ(world.Count(Eigen::Vector3d(-7, -8, -9)), 0u);
}

}  // namespace
}  // namespace loc_test
