#include "aruco_detection/aruco_detection_thread.h"

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

namespace nuvexia::perception::threads {

namespace {

using MarkerCorners = std::vector<cv::Point2f>;

// Searched when a camera names no dictionary: 4x4 bits, 100 markers.
constexpr int kDefaultDictionary = cv::aruco::DICT_4X4_100;

struct CameraModel {
  cv::Matx33d matrix;
  cv::Mat distortion;  // 1xN doubles, empty for none
};

// Everything one camera's image gave, over all of its dictionaries.
struct CameraFindings {
  std::vector<ArucoMarkerDetection> detections;
  std::vector<cv::Point3f> object_points;  // configured world corners
  std::vector<cv::Point2f> image_points;   // detected corners, same order
};

CameraModel ModelOf(const ArucoCameraParam& param) {
  CameraModel model;
  model.matrix = cv::Matx33d(param.intrinsic);
  if (!param.dist_coefficient.empty()) {
    cv::Mat(param.dist_coefficient, true).reshape(1, 1).convertTo(model.distortion, CV_64F);
  }
  return model;
}

Eigen::Quaterniond QuaternionOf(const cv::Vec3d& rvec) {
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  Eigen::Matrix3d m;
  cv::cv2eigen(r, m);
  return Eigen::Quaterniond(m);
}

// Pose of one marker in the camera frame; false when it lies too far away.
bool EstimateMarker(const MarkerCorners& corners, float len, const CameraModel& model,
                    cv::Vec3d& rvec, cv::Vec3d& tvec) {
  std::vector<cv::Vec3d> rvecs, tvecs;
  cv::aruco::estimatePoseSingleMarkers(std::vector<MarkerCorners>{corners}, len, model.matrix,
                                       model.distortion, rvecs, tvecs);
  rvec = rvecs.at(0);
  tvec = tvecs.at(0);
  const float distance = static_cast<float>(cv::norm(cv::Vec3f(tvec)));
  return distance <= kMaxMarkerDistance;
}

void DrawDetections(const std::string& camera, const cv::Mat& image,
                    const std::vector<MarkerCorners>& corners, const std::vector<int>& ids,
                    ArucoDetectionResData& result) {
  if (!result.viz_data) result.viz_data = std::make_shared<ArucoDetectionResData::VizData>();
  auto found = result.viz_data->images.find(camera);
  if (found == result.viz_data->images.end()) {
    found = result.viz_data->images.emplace(camera, image.clone()).first;
  }
  cv::aruco::drawDetectedMarkers(found->second, corners, ids, cv::Scalar(0, 255, 0));
}

// Detects dictionary `dictionary_id` in the image and adds the known markers
// to `findings`.
void SearchDictionary(const ArucoDetectionConfig& config, const std::string& camera,
                      const ArucoCameraImage& entry, const CameraModel& model, int dictionary_id,
                      CameraFindings& findings, ArucoDetectionResData& result) {
  const cv::Ptr<cv::aruco::Dictionary> dictionary =
      cv::aruco::getPredefinedDictionary(dictionary_id);
  std::vector<MarkerCorners> corners;
  std::vector<int> ids;
  cv::aruco::detectMarkers(entry.image, dictionary, corners, ids,
                           cv::aruco::DetectorParameters::create());
  if (ids.empty()) return;

  const auto table = config.id_to_marker_info.find(dictionary_id);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (table == config.id_to_marker_info.end()) break;
    const auto known = table->second.find(ids[i]);
    if (known == table->second.end()) continue;
    const ArucoMarkerInfo& info = known->second;
    cv::Vec3d rvec, tvec;
    if (!EstimateMarker(corners[i], info.len, model, rvec, tvec)) continue;

    ArucoMarkerDetection detection;
    detection.stamp = entry.stamp;
    detection.camera_name = camera;
    detection.marker_id = ids[i];
    detection.rotation = QuaternionOf(rvec);
    detection.translation = Eigen::Vector3d(tvec[0], tvec[1], tvec[2]);
    detection.len = info.len;
    detection.dictionary_id = dictionary_id;
    findings.detections.push_back(detection);
    if (config.use_marker_corners && info.corners.size() == 4) {
      findings.object_points.insert(findings.object_points.end(), info.corners.begin(),
                                    info.corners.end());
      findings.image_points.insert(findings.image_points.end(), corners[i].begin(),
                                   corners[i].end());
    }
  }
  if (config.draw_markers) DrawDetections(camera, entry.image, corners, ids, result);
}

// Pose of the marker world from the corners of all accepted markers.
ArucoCameraPose SolveCameraPose(const CameraFindings& findings, const CameraModel& model) {
  cv::Vec3d rvec, tvec;
  cv::solvePnP(findings.object_points, findings.image_points, model.matrix, model.distortion, rvec,
               tvec, false, cv::SOLVEPNP_ITERATIVE);
  ArucoCameraPose pose;
  pose.rotation = QuaternionOf(rvec);
  pose.translation = Eigen::Vector3d(tvec[0], tvec[1], tvec[2]);
  pose.marker_num = static_cast<int>(findings.object_points.size() / 4);
  return pose;
}

void DetectCamera(const ArucoDetectionConfig& config, const std::string& camera,
                  const ArucoCameraImage& entry, ArucoDetectionResData& result) {
  const CameraModel model = ModelOf(config.camera_params.at(camera));
  std::set<int> dictionaries = {kDefaultDictionary};
  const auto named = config.cam_name_dict_map.find(camera);
  if (named != config.cam_name_dict_map.end() && !named->second.empty()) {
    dictionaries = named->second;
  }
  CameraFindings findings;
  for (const int dictionary_id : dictionaries) {
    SearchDictionary(config, camera, entry, model, dictionary_id, findings, result);
  }
  if (!findings.object_points.empty()) {
    result.camera_poses[camera] = SolveCameraPose(findings, model);
  }
  result.markers[camera] = std::move(findings.detections);
}

}  // namespace

ArucoDetectionInData::ArucoDetectionInData(double time_stamp)
    : DataBase("aruco_detection_in_data", time_stamp) {}
ArucoDetectionInData::~ArucoDetectionInData() = default;

ArucoDetectionResData::ArucoDetectionResData(double time_stamp)
    : DataBase("aruco_detection_res_data", time_stamp) {}
ArucoDetectionResData::~ArucoDetectionResData() = default;

ArucoDetectionThread::~ArucoDetectionThread() = default;

bool ArucoDetectionThread::DoMyInit() {
  aruco_config_ = std::dynamic_pointer_cast<ArucoDetectionConfig>(config);
  return true;
}

std::string ArucoDetectionThread::name() { return "arcuo_det"; }

int ArucoDetectionThread::RunOnce(nuvexia::utils::RecordMap& in, nuvexia::utils::RecordMap& out) {
  if (!aruco_config_) return -1;
  const ArucoDetectionConfig& config = *aruco_config_;
  const auto item = in.find(config.input_name);
  if (item == in.end()) return -1;
  const auto input = std::dynamic_pointer_cast<ArucoDetectionInData>(item->second);
  if (!input) return -1;

  auto result = std::make_shared<ArucoDetectionResData>(input->time_stamp());
  const std::set<std::string> skipped = config.skip_camera_name;
  for (const auto& [camera, entry] : input->camera_images) {
    if (skipped.count(camera) != 0 || config.camera_params.count(camera) == 0) continue;
    DetectCamera(config, camera, entry, *result);
  }
  out[config.output_name] = result;
  return 0;
}

}  // namespace nuvexia::perception::threads
