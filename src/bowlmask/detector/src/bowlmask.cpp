#include "bowlmask/bowlmask.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

#include "segmentation/geometry/cloud_utils.h"
#include "segmentation/geometry/local_frame.h"
#include "segmentation/geometry/mask_points.h"
#include "segmentation/geometry/mask_search.h"
#include "segmentation/geometry/plausibility.h"
#include "bowlmask/reference_axes.h"
#include "segmentation/geometry/task_pose.h"
#include "segmentation/engine_buffers.h"
#include "segmentation/image_preprocess.h"
#include "logger/logger.h"

namespace nuvexia::perception::bowlmask {

// The shared geometry; AdjustNormalDirection and ComputeSignedDeg of this
// namespace orient by this detector's own axes.
using namespace segmentation;

namespace {

using Clock = std::chrono::system_clock;
using nuvexia::alg::common::AIBuff;

constexpr double kSearchStep = 0.005;  // metres per grasp search step
constexpr int kSearchSteps = 20;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void LogCost(const char* label, Clock::time_point start) {
  LOG_INFO("%s cost time is %f ms.", label, MillisSince(start));
}

// kUpAxis / kInAxis are shared by every detector in the process and hold
// between the axis update and the last angle of an inference; this lock keeps
// two detectors from interleaving there.
std::mutex& ReferenceAxesMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool Bowlmask::Init(const BowlmaskConfig& new_config) {
  ready_ = false;
  config = std::make_shared<BowlmaskConfig>(new_config);
  engine = std::make_shared<nuvexia::alg::common::AIEngine>();
  const auto& engine_config = config->engine_config;
  if (engine->Init(engine_config) < 0) {
    LOG_ERROR("Init bowlmask model failed");
    return false;
  }

  segmentation::MakeInputBuffers(engine_config, inputs);
  segmentation::MakeOutputBuffers(engine_config, outputs);

  const YAML::Node post_process = YAML::LoadFile(config->post_process_config_path);
  std::vector<cv::Size> sizes;
  for (const auto& [key, camera] : config->camera_infos) {
    (void)key;
    sizes.emplace_back(camera.width, camera.height);
  }
  try {
    decoder =
        std::make_shared<nuvexia::model::Yolov8Postprocess>(post_process, engine_config, sizes);
  } catch (const nuvexia::model::BatchMismatchError& e) {
    // The decoder has logged the counts; a camera table that does not fit the
    // model is a refused start, not a reason to end the node.
    LOG_ERROR("Init bowlmask decoder failed: %s", e.what());
    return false;
  }
  LOG_DEBUG_FMT("Bowlmask model path : {}", engine_config.model_path);
  config->LoadConfigFromYaml(config->post_process_config_path);
  ready_ = true;
  return true;
}

bool Bowlmask::PreProcess(const ImageMap& images, AIBuff& input, const cv::Size& input_size) {
  return segmentation::PreProcessImages(images, input, input_size, &padded_images);
}

bool Bowlmask::PostProcess(const ImageMap& images, std::map<std::string, AIBuff>& engine_outputs,
                           std::shared_ptr<bowlmask_data::BowlmaskResData>& res) {
  decoder->PostProcess(engine_outputs, res->objects);
  int32_t index = 0;
  for (const auto& [key, image] : images) {
    res->image_index[key] = index++;
    res->images[key] = image;
  }
  return true;
}

std::vector<std::vector<bowlmask_data::LabeledPointCloud>> Bowlmask::GetPointCloudFromMasks(
    const std::vector<std::vector<nuvexia::model::Object>>& objects, const ImageMap& images,
    const cv::Matx33d K, const Eigen::Quaterniond q, const Eigen::Vector3d t,
    std::map<int, cv::Mat>& masks) {
  const auto& depth = images.at("depth");
  images.at("color");
  if (!depth) throw std::invalid_argument("depth image is missing");
  const size_t class_count = config ? config->class_names.size() : 0;
  return MasksToBasePoints(objects, *depth, K, q, t, class_count, masks);
}

std::vector<MajorClassResult> Bowlmask::ProcessPointCloudByMajorClass(
    const std::vector<std::vector<bowlmask_data::LabeledPointCloud>>& point_lists,
    const std::unordered_map<int, std::string>& class_names,
    const std::unordered_set<int>& ignore_classes) {
  (void)class_names;  // carried for the caller's logs; grouping uses merged_classes
  static const std::unordered_map<int, int> kNoMerge;
  return ExtractMajorClassPlanes(point_lists, config ? config->merged_classes : kNoMerge,
                                 ignore_classes, kUpAxis, kInAxis);
}

Eigen::Vector3d Bowlmask::AdjustNormalByFineClass(const Eigen::Vector3d& normal,
                                                  int fine_class_id) {
  if (config) {
    const auto it = config->fine_class_sign_map.find(fine_class_id);
    if (it != config->fine_class_sign_map.end()) return normal * static_cast<double>(it->second);
  }
  throw std::runtime_error("fine_class_id not found in fine_class_sign_map");
}

bool Bowlmask::DoInference(const ImageMap& images, const Eigen::Quaterniond q,
                           const Eigen::Vector3d t, const cv::Matx33d K,
                           const bowlmask_data::ToiletInfo& toilet_info,
                           const bowlmask_data::ToiletInfo& base_toilet_info,
                           const std::string task,
                           std::shared_ptr<bowlmask_data::ToiletStatusResultData>& result) {
  if (!ready_) throw std::logic_error("Bowlmask::DoInference called before a successful Init");
  if (!result) throw std::invalid_argument("Bowlmask::DoInference needs a result record");

  for (const auto& [name, shape] : config->engine_config.input_shape) {
    const int width = static_cast<int>(shape.at(3));
    const int height = static_cast<int>(shape.at(2));
    AIBuff& input = inputs.at(name);
    if (!PreProcess(images, input, cv::Size(width, height))) {
      LOG_ERROR("PreProcess error");
      return false;
    }
  }

  auto start = Clock::now();
  const int status = engine->DoInference(inputs, outputs);
  LogCost("toilet seg detection inference", start);
  if (status != 0) {
    LOG_ERROR_FMT("Toilet seg detection inference status is {}", status);
    return false;
  }

  auto res = std::make_shared<bowlmask_data::BowlmaskResData>();
  start = Clock::now();
  PostProcess(images, outputs, res);
  LogCost("Toilet seg detection postprocess", start);

  // The plane normals are measured in the arm base frame, so the reference
  // axes must be too: the answer-frame record may be turned against it by the
  // robot's heading in the map.
  std::lock_guard<std::mutex> axes_lock(ReferenceAxesMutex());
  kUpAxis = base_toilet_info.toilet_pose.up_axis;
  kInAxis = base_toilet_info.toilet_pose.in_axis;

  LOG_DEBUG("starting getting points from mask");
  std::map<int, cv::Mat> masks;
  start = Clock::now();
  const auto point_lists = GetPointCloudFromMasks(res->objects, images, K, q, t, masks);
  LogCost("获取mask在3d空间中的点云", start);
  LOG_INFO_FMT("共获取到 {} 个 point list", point_lists.size());
  for (size_t i = 0; i < point_lists.size(); ++i) {
    LOG_INFO_FMT("PointList[{}] 含有 {} 个 LabeledPointCloud 组", i, point_lists[i].size());
  }

  start = Clock::now();
  const auto parts =
      ProcessPointCloudByMajorClass(point_lists, config->class_names, config->ignore_classes);
  LogCost("按照大类将点云后处理", start);
  LOG_DEBUG_FMT("results 包含{}个大类结果", parts.size());

  for (const auto& part : parts) {
    const auto part_start = Clock::now();
    LOG_INFO_FMT("当前处理的类别为  {}", part.fine_id);
    const double angle = ComputeSignedDeg(part.normal);
    LOG_INFO_FMT("  最终的角度 deg = {:.2f}", angle);

    bowlmask_data::ToiletPoseResult record;
    bowlmask_data::ToiletPartPoseInfo pose = GetToiletPartPoseInfo(part.fine_id, toilet_info);
    const bowlmask_data::ToiletPartPoseInfo base_pose =
        GetToiletPartPoseInfo(part.fine_id, base_toilet_info);
    if (toilet_info.valid && IsTaskMatchingClass(task, part.major_id)) {
      if (!TaskGuidedPart(part, angle, task, toilet_info, base_pose, pose, K, q, t, masks, record))
        return false;
    } else {
      record.front_center_point = pose.grasp_point_3d;
      record.front_center_pose = pose.grasp_point_pose;
    }
    record.class_id = part.major_id;
    record.fine_class_id = part.fine_id;
    record.left_axis_point = pose.axis_left_3d;
    record.right_axis_point = pose.axis_right_3d;
    record.angle = angle;
    record.status = ComputeDegreeStatus(angle);
    record.num_points = part.points.size();
    if (part.major_id == 0) {
      result->lid = record;
    } else if (part.major_id == 1) {
      result->seat = record;
    }
    LOG_INFO_FMT("抓取点处理的时间为 {}ms", static_cast<long>(MillisSince(part_start)));
  }

  segmentation::modify_toilet_status(result->lid, result->seat);
  return true;
}

bool Bowlmask::TaskGuidedPart(const MajorClassResult& part, double angle, const std::string& task,
                              const bowlmask_data::ToiletInfo& toilet_info,
                              const bowlmask_data::ToiletPartPoseInfo& base_pose_in,
                              bowlmask_data::ToiletPartPoseInfo& pose, const cv::Matx33d& K,
                              const Eigen::Quaterniond& q, const Eigen::Vector3d& t,
                              const std::map<int, cv::Mat>& masks,
                              bowlmask_data::ToiletPoseResult& record) {
  bowlmask_data::ToiletPartPoseInfo base_pose = base_pose_in;
  const int label = part.fine_id;

  // The measured angle clipped to the task's range turns the grasp poses; the
  // reported angle stays the measured one.
  const double clipped = GetOptimizedAngleFromTask(task, toilet_info, angle);
  LOG_INFO_FMT("  只有交互类需要约束角度 约束后的角度 deg = {:.2f}", clipped);
  const bowlmask_data::ToiletPartPoseInfo goal = GetGraspPointFromTask(task, toilet_info);

  const auto [left, right] = ProjectBeforeAxisToRotationAxis(pose, goal);
  LOG_INFO_FMT("  初始左轴点 = [{:.4f}, {:.4f}, {:.4f}]", pose.axis_left_3d.x(),
               pose.axis_left_3d.y(), pose.axis_left_3d.z());
  LOG_INFO_FMT("  初始右轴点 = [{:.4f}, {:.4f}, {:.4f}]", pose.axis_right_3d.x(),
               pose.axis_right_3d.y(), pose.axis_right_3d.z());
  LOG_INFO_FMT("  更新左轴点 = [{:.4f}, {:.4f}, {:.4f}]", left.x(), left.y(), left.z());
  LOG_INFO_FMT("  更新右轴点 = [{:.4f}, {:.4f}, {:.4f}]", right.x(), right.y(), right.z());
  pose.axis_left_3d = left;
  pose.axis_right_3d = right;

  const double turn = clipped - pose.open_angle_deg;
  const auto [p1, u1] =
      calculateTransformedPose(base_pose.grasp_point_3d, base_pose.grasp_point_pose,
                               base_pose.axis_right_3d, base_pose.axis_left_3d, turn);
  base_pose.grasp_point_3d = p1;
  LOG_INFO_FMT("开始进行抓取点优化");
  LOG_INFO_FMT("  初始抓取点 = [{:.4f}, {:.4f}, {:.4f}]", pose.grasp_point_3d.x(),
               pose.grasp_point_3d.y(), pose.grasp_point_3d.z());

  // Distance of the turned base-frame grasp point to the measured plane; the
  // search runs on the plane.
  double d = CalculatePointToPlaneDistance(base_pose.grasp_point_3d, part.centroid, u1);
  LOG_INFO_FMT("  初始点距离平面的距离为 = {:.4f}m", d);
  base_pose.grasp_point_3d = MovePointAlongNormal(base_pose.grasp_point_3d, u1, -d);

  double shift = OptimizeGraspPointInMask(base_pose.grasp_point_3d, base_pose.axis_left_3d,
                                          base_pose.axis_right_3d, label, K, q, t, masks,
                                          kSearchStep, kSearchSteps);
  if (std::isnan(shift)) {
    LOG_INFO_FMT("  没有找到合适的抓取点 不进行抓取点修改");
    d = 0.0;
  } else {
    const Eigen::Vector3d moved = MoveGraspPointAlongAxis(
        base_pose.grasp_point_3d, base_pose.axis_left_3d, base_pose.axis_right_3d, shift);
    LOG_INFO_FMT("  点沿着左右轴方向移动了 {} m", shift);
    const auto [edge_left, edge_right] =
        MeasureMaskEdgeDistance(moved, base_pose.axis_left_3d, base_pose.axis_right_3d, label, K, q,
                                t, masks, kSearchStep, kSearchSteps);
    std::optional<double> edge = ComputeAdjustedGraspDistance(edge_left, edge_right, task);
    if (!edge) {
      LOG_INFO_FMT("  没有找到左右点的边界");
      if (task.find("open") != std::string::npos) {
        LOG_INFO_FMT("  任务类型包含 'open'，直接返回 false");
        return false;
      }
      if (task.find("close") == std::string::npos) {
        LOG_INFO_FMT("  任务类型不包含 'open' 或 'close'，返回 false");
        return false;
      }
      LOG_INFO_FMT("  任务类型包含 'close'，未找到边界但设定距离为 0 继续执行");
      edge = 0.0;
    }
    shift += *edge;
    pose.grasp_point_3d = MoveGraspPointAlongAxis(pose.grasp_point_3d, left, right, shift);
    LOG_INFO_FMT("  相对于初始横向移动了 {} m, 最终抓取点 = [{:.4f}, {:.4f}, {:.4f}]", shift,
                 pose.grasp_point_3d.x(), pose.grasp_point_3d.y(), pose.grasp_point_3d.z());
  }

  const auto [p2, u2] = calculateTransformedPose(pose.grasp_point_3d, pose.grasp_point_pose,
                                                 pose.axis_right_3d, pose.axis_left_3d, turn);
  const Eigen::Vector3d final_point = MovePointAlongNormal(p2, u2, -d);
  LOG_INFO_FMT("  相对于沿法向量负方向移动了 {} m, 最终抓取点 = [{:.4f}, {:.4f}, {:.4f}]", d,
               final_point.x(), final_point.y(), final_point.z());
  record.front_center_point = final_point;
  record.front_center_pose = u2;
  record.front_end_point = goal.grasp_point_3d;
  return true;
}

}  // namespace nuvexia::perception::bowlmask
