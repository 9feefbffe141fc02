#include "detection_record.h"

#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <yaml-cpp/yaml.h>

#include "atomic_file.h"
#include "logger/logger.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

// Longest run of "_N" suffixes tried for one time folder.
constexpr int kMaxFolderSuffix = 1000;

std::tm LocalTime(SystemClock::time_point stamp) {
  const std::time_t seconds = SystemClock::to_time_t(stamp);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

void WriteOrLog(const fs::path& path, const std::string& bytes) {
  std::string error;
  if (!WriteFileAtomically(path, bytes, &error)) LOG_WARN_FMT("record file not written: {}", error);
}

void WriteImage(const fs::path& path, const cv::Mat& image) {
  std::vector<unsigned char> encoded;
  if (!cv::imencode(path.extension().string(), image, encoded)) {
    LOG_WARN_FMT("record image not encoded: {}", path.string());
    return;
  }
  WriteOrLog(path, std::string(encoded.begin(), encoded.end()));
}

template <typename Range>
void EmitFlowSeq(YAML::Emitter& out, const char* key, const Range& values) {
  out << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const double v : values) out << v;
  out << YAML::EndSeq;
}

std::string Emitted(const YAML::Emitter& out) {
  if (!out.good()) throw std::runtime_error("YAML emitter: " + out.GetLastError());
  return out.c_str();
}

std::string CameraInfoText(const sensor_msgs::msg::CameraInfo& info) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  EmitFlowSeq(out, "k", info.k);
  EmitFlowSeq(out, "d", info.d);
  out << YAML::Key << "width" << YAML::Value << info.width;
  out << YAML::Key << "height" << YAML::Value << info.height;
  out << YAML::EndMap;
  return Emitted(out);
}

void EmitPose(YAML::Emitter& out, const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  EmitFlowSeq(out, "translation", std::vector<double>{t.x(), t.y(), t.z()});
  EmitFlowSeq(out, "rotation", std::vector<double>{q.w(), q.x(), q.y(), q.z()});
}

// The frame names are those of the robot's fixed arm and camera tool frames,
// which the offline reader expects, whatever the node's frame parameters say.
std::string CameraPoseText(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "frame_id" << YAML::Value << "arm_base_link";
  out << YAML::Key << "child_frame_id" << YAML::Value << "arm_camera_tool_link";
  EmitPose(out, q, t);
  out << YAML::EndMap;
  return Emitted(out);
}

std::string BasePoseText(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  EmitPose(out, q, t);
  out << YAML::EndMap;
  return Emitted(out);
}

const cv::Mat* NonEmptyInput(const std::map<std::string, std::shared_ptr<cv::Mat>>& inputs,
                             const std::string& name) {
  const auto it = inputs.find(name);
  if (it == inputs.end() || !it->second || it->second->empty()) return nullptr;
  return it->second.get();
}

}  // namespace

// Creates a new folder `day_folder`/`time`, or `time`_1, `time`_2, ... when
// the name is taken, so that records of one millisecond never share a folder.
fs::path CreateFreshRecordFolder(const fs::path& day_folder, const std::string& time) {
  for (int suffix = 0; suffix <= kMaxFolderSuffix; ++suffix) {
    const fs::path folder = day_folder / (suffix == 0 ? time : time + "_" + std::to_string(suffix));
    std::error_code ec;
    if (fs::create_directory(folder, ec)) return folder;
    if (ec && ec != std::errc::file_exists) {
      throw fs::filesystem_error("cannot create record folder", folder, ec);
    }
  }
  throw std::runtime_error("no free record folder name for " + (day_folder / time).string());
}

std::string RecordDayName(SystemClock::time_point stamp) {
  const std::tm local = LocalTime(stamp);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

std::string RecordTimeName(SystemClock::time_point stamp) {
  const std::tm local = LocalTime(stamp);
  char text[32];
  std::strftime(text, sizeof(text), "%H-%M-%S-", &local);
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(stamp.time_since_epoch()).count();
  const long long millis = ((since_epoch % 1000) + 1000) % 1000;
  return fmt::format("{}{:03d}", text, millis);
}

bool SaveDetectionRecord(const std::map<std::string, std::shared_ptr<cv::Mat>>& inputs,
                         const sensor_msgs::msg::CameraInfo& camera_info,
                         const Eigen::Quaterniond& q_camera, const Eigen::Vector3d& t_camera,
                         const Eigen::Quaterniond& q_base, const Eigen::Vector3d& t_base,
                         const std::string& base, bool success, const RecordClock& clock) {
  const SystemClock::time_point stamp = clock ? clock() : SystemClock::now();
  try {
    const fs::path day_folder = fs::path(base) / RecordDayName(stamp);
    fs::create_directories(day_folder);
    const fs::path folder = CreateFreshRecordFolder(day_folder, RecordTimeName(stamp));
    LOG_INFO_FMT("保存结果目录: {}", folder.string());

    if (const cv::Mat* color = NonEmptyInput(inputs, "color")) {
      const fs::path path = folder / (success ? "color_success.jpg" : "color_failed.jpg");
      WriteImage(path, *color);
      LOG_INFO_FMT("保存 color: {}", path.string());
    }
    if (const cv::Mat* depth = NonEmptyInput(inputs, "depth")) {
      const fs::path path = folder / "depth.png";
      WriteImage(path, *depth);
      LOG_INFO_FMT("保存 depth: {}", path.string());
    }
    const fs::path info_path = folder / "camera_info.yaml";
    WriteOrLog(info_path, CameraInfoText(camera_info));
    LOG_INFO_FMT("保存 camera info: {}", info_path.string());
    const fs::path camera_path = folder / "tf_base_to_camera.yaml";
    WriteOrLog(camera_path, CameraPoseText(q_camera, t_camera));
    LOG_INFO_FMT("保存 base 坐标系下 camera TF: {}", camera_path.string());
    const fs::path base_path = folder / "world_to_base.yaml";
    WriteOrLog(base_path, BasePoseText(q_base, t_base));
    LOG_INFO_FMT("保存 world 坐标系下 base 姿态: {}", base_path.string());
  } catch (const std::exception& e) {
    LOG_INFO_FMT("保存检测记录失败: {}", e.what());
    return false;
  }
  return true;
}

}  // namespace nuvexia::perception
