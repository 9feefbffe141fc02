#include "handle_traj_check/checker.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "handle_traj_check/checker_inputs.h"
#include "handle_traj_check/checker_report.h"
#include "handle_traj_check/handle_reference_point_corrector.h"
#include "handle_traj_check/trajectory_check.h"
#include "knobmask/knobmask.h"

namespace nuvexia::perception::knobmask {

namespace {

namespace fs = std::filesystem;

// Everything one run reads before it checks the trajectory.
struct CheckInputs {
  cv::Mat color;
  cv::Mat depth;
  CameraInfoFile camera;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

std::string SizeText(const cv::Mat& image) {
  return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

bool MakeOutputFolder(const std::string& out_dir, std::ostream& err) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec || !fs::is_directory(out_dir)) {
    err << "cannot create output folder " << out_dir << ": " << (ec ? ec.message() : "not a folder")
        << std::endl;
    return false;
  }
  return true;
}

bool ReadImages(const fs::path& root, CheckInputs& in, std::ostream& err) {
  in.color = cv::imread((root / "color_success.jpg").string(), cv::IMREAD_COLOR);
  in.depth = cv::imread((root / "depth.png").string(), cv::IMREAD_UNCHANGED);
  if (in.color.empty() || in.depth.empty()) {
    err << "读图失败" << std::endl;
    return false;
  }
  // The corrector reads depth as 16-bit millimetres at the mask's pixels.
  if (in.depth.type() != CV_16UC1) {
    err << "depth.png must be 16-bit unsigned single-channel, got "
        << cv::typeToString(in.depth.type()) << std::endl;
    return false;
  }
  if (in.depth.size() != in.color.size()) {
    err << "image sizes differ: color_success.jpg " << SizeText(in.color) << ", depth.png "
        << SizeText(in.depth) << std::endl;
    return false;
  }
  return true;
}

bool ReadInputs(const fs::path& root, CheckInputs& in, std::ostream& err) {
  return ReadImages(root, in, err) &&
         ReadCameraInfoFile((root / "camera_info.yaml").string(), in.camera, err) &&
         ReadBaseToCameraTf((root / "tf_base_to_camera.yaml").string(), in.q, in.t, err);
}

KnobmaskConfig MakeDetectorConfig(const nuvexia::alg::common::AIEngineConfig& engine,
                                  const std::string& post_process, const CameraInfoFile& camera) {
  KnobmaskConfig config;
  config.engine_config = engine;
  config.post_process_config_path = post_process;
  DetectorCamera entry;
  entry.width = camera.width;
  entry.height = camera.height;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) entry.K(r, c) = camera.K(r, c);
  }
  config.camera_infos["color"] = entry;
  return config;
}

// Runs the detector and takes a deep copy of its handle mask (label 0) as
// CV_8UC1 of the colour image's size.
bool DetectHandle(const KnobmaskConfig& config, const CheckInputs& in, cv::Mat& mask,
                  std::ostream& err) {
  Knobmask detector;
  if (!detector.Init(config)) {
    err << "Init 失败" << std::endl;
    return false;
  }
  detector.export_point_lists = true;
  const ImageMap images{{"color", std::make_shared<cv::Mat>(in.color)},
                        {"depth", std::make_shared<cv::Mat>(in.depth)}};
  const knobmask_data::ToiletInfo info;
  auto result = std::make_shared<knobmask_data::ToiletHandleStatusResultData>();
  if (!detector.DoInference(images, in.q, in.t, in.camera.K, info, info, "check_all", result)) {
    err << "DoInference 失败" << std::endl;
    return false;
  }
  const auto found = result->label_masks.find(0);
  if (found == result->label_masks.end() || found->second.empty()) {
    err << "没有把手 mask (label 0)" << std::endl;
    return false;
  }
  found->second.copyTo(mask);
  if (mask.type() != CV_8UC1) mask.convertTo(mask, CV_8U, 1.0, 0.0);
  if (mask.channels() != 1) {
    err << "handle mask must be single-channel, got " << cv::typeToString(mask.type()) << std::endl;
    return false;
  }
  if (mask.size() != in.color.size()) {
    err << "image sizes differ: handle mask " << SizeText(mask) << ", color_success.jpg "
        << SizeText(in.color) << std::endl;
    return false;
  }
  return true;
}

void ReportLoaded(const TrajectoryData& trajectory, std::ostream& out) {
  const Eigen::Vector3d& start = trajectory.get_start_point().end_position;
  out << "✅ 轨迹加载成功: " << trajectory.points.size() << " 个点" << std::endl;
  out << "✅ 参考点 (轨迹起始点): [" << start.x() << ", " << start.y() << ", " << start.z() << "]"
      << std::endl;
}

// Summary, console line, overlay and point file; the exit status.
int WriteOutputs(const fs::path& out_dir, const CheckInputs& in, const cv::Mat& mask,
                 const TrajectoryData& trajectory, const ProjectionValidationResult& projection,
                 const HandleCorrectionResult& correction, std::ostream& out) {
  std::ofstream summary(out_dir / kSummaryFile, std::ios::trunc);
  WriteSummaryBody(summary, trajectory, projection, correction);
  WriteCorrectionLine(out, correction);
  try {
    cv::imwrite((out_dir / kOverlayFile).string(), DrawOverlay(in.color, mask, correction));
  } catch (const cv::Exception&) {
    // Like the other outputs, a failed write does not change the verdict.
  }
  if (correction.success && correction.corrected) {
    SavePointCloudAsPLY((out_dir / kPointFile).string(),
                        {correction.start_point, correction.corrected_point});
  }
  WriteConclusion(summary, projection, correction);
  summary.close();
  return projection.in_mask || correction.success ? 0 : 1;
}

}  // namespace

int RunHandleTrajCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 5) {
    out << "用法: " << (args.empty() ? "handle_traj_check" : args[0])
        << " <data-root> <engine_yaml> <postproc_yaml> <out_dir>" << std::endl;
    return 1;
  }
  const fs::path root = args[1];
  const fs::path out_dir = args[4];
  if (!MakeOutputFolder(args[4], err)) return 1;

  CheckInputs in;
  if (!ReadInputs(root, in, err)) return 1;
  nuvexia::alg::common::AIEngineConfig engine;
  if (!ReadEngineYaml(args[2], engine, err)) return 1;
  cv::Mat mask;
  if (!DetectHandle(MakeDetectorConfig(engine, args[3], in.camera), in, mask, err)) return 1;

  const OfflineTrajectoryLoader loader(args[1]);
  const TrajectoryData trajectory = loader.load_trajectory(kCompartmentUuid, kTrajectoryId);
  if (trajectory.points.empty()) {
    err << "轨迹加载失败或无效" << std::endl;
    return 1;
  }
  ReportLoaded(trajectory, out);
  const Eigen::Vector3d start = trajectory.get_start_point().end_position;
  const ProjectionValidationResult projection =
      validate_and_project(start, mask, in.camera.K, in.q, in.t);
  const HandleCorrectionResult correction = correct(start, mask, in.depth, in.camera.K, in.q, in.t);
  return WriteOutputs(out_dir, in, mask, trajectory, projection, correction, out);
}

}  // namespace nuvexia::perception::knobmask
