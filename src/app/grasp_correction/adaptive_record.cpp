#include "adaptive_record.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <yaml-cpp/yaml.h>

#include "atomic_file.h"
#include "compartment/compartment_folder.h"
#include "detection_record.h"
#include "logger/logger.h"

namespace nuvexia::perception {
namespace {

namespace fs = std::filesystem;

const cv::Scalar kTargetColour(0, 255, 255);  // blue, green, red
const cv::Scalar kWhite(255, 255, 255);

struct Rgb {
  unsigned char r, g, b;
};
constexpr Rgb kOnlineRgb{40, 200, 40};
constexpr Rgb kOfflineRgb{40, 120, 255};
constexpr Rgb kStartRgb{255, 255, 255};
constexpr Rgb kTargetRgb{255, 255, 0};

struct ColouredVertex {
  Eigen::Vector3d p;
  Rgb rgb;
};

// A file of the record; one that cannot be written is left out.
void WriteText(const fs::path& path, const std::string& text) { WriteFileAtomically(path, text); }

void WriteImage(const fs::path& path, const cv::Mat& image) { cv::imwrite(path.string(), image); }

const cv::Mat* Present(const AdaptiveImages& images, const std::string& name) {
  const auto it = images.find(name);
  if (it == images.end() || !it->second || it->second->empty()) return nullptr;
  return it->second.get();
}

// Blends every non-empty mask into a copy of the colour image.
cv::Mat MaskOverlay(const cv::Mat& color, const std::map<int32_t, cv::Mat>& masks) {
  static const cv::Scalar kPalette[4] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {0, 255, 255}};
  cv::Mat overlay = color.clone();
  for (const auto& [label, mask] : masks) {
    if (mask.empty()) continue;
    const cv::Mat layer(overlay.size(), overlay.type(), kPalette[((label % 4) + 4) % 4]);
    cv::Mat mask3;
    cv::cvtColor(mask, mask3, cv::COLOR_GRAY2BGR);
    cv::Mat masked;
    cv::bitwise_and(layer, mask3, masked);
    cv::addWeighted(overlay, 1.0, masked, 0.4, 0.0, overlay);
  }
  return overlay;
}

// --- YAML files -----------------------------------------------------------

template <typename Range>
void FlowSeq(YAML::Emitter& out, const char* key, const Range& values) {
  out << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const auto v : values) out << v;
  out << YAML::EndSeq;
}

std::vector<double> Xyz(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }
std::vector<double> Wxyz(const Eigen::Quaterniond& q) { return {q.w(), q.x(), q.y(), q.z()}; }

std::string Emitted(const YAML::Emitter& out) {
  if (!out.good()) throw std::runtime_error("YAML emitter: " + out.GetLastError());
  return out.c_str();
}

std::string CameraInfoYaml(const sensor_msgs::msg::CameraInfo& info) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  FlowSeq(out, "k", info.k);
  FlowSeq(out, "d", info.d);
  out << YAML::Key << "width" << YAML::Value << info.width;
  out << YAML::Key << "height" << YAML::Value << info.height;
  out << YAML::EndMap;
  return Emitted(out);
}

// The frame names are the robot's fixed ones, whatever the node's parameters say.
std::string PoseYaml(const char* frame, const char* child, const Eigen::Quaterniond& q,
                     const Eigen::Vector3d& t) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "frame_id" << YAML::Value << frame;
  out << YAML::Key << "child_frame_id" << YAML::Value << child;
  FlowSeq(out, "translation", Xyz(t));
  FlowSeq(out, "rotation_wxyz", Wxyz(q));
  out << YAML::EndMap;
  return Emitted(out);
}

std::string CorrectionMetaYaml(const AdaptiveRecordInputs& in) {
  const nearlid::NoHandleGraspSource& s = *in.source;
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "task_type" << YAML::Value << in.task_name;
  out << YAML::Key << "trajectory_id" << YAML::Value << in.trajectory_id;
  out << YAML::Key << "traj_yaml_path" << YAML::Value << s.traj_yaml_path;
  out << YAML::Key << "phi_deg" << YAML::Value << in.endpose_index;
  out << YAML::Key << "abnormal" << YAML::Value << in.abnormal;
  out << YAML::Key << "grasp_source_metadata" << YAML::Value << YAML::BeginMap;
  FlowSeq(out, "position_world", Xyz(s.position));
  out << YAML::Key << "angle_deg" << YAML::Value << s.angle_deg;
  out << YAML::Key << "source_theta_index" << YAML::Value << s.source_theta_index;
  out << YAML::Key << "source_theta_num" << YAML::Value << s.source_theta_num;
  out << YAML::Key << "inner_radius" << YAML::Value << s.inner_radius;
  out << YAML::Key << "outer_radius" << YAML::Value << s.outer_radius;
  out << YAML::Key << "radius" << YAML::Value << s.radius;
  out << YAML::Key << "grasp_candidate_count" << YAML::Value << s.grasp_candidate_count;
  out << YAML::Key << "grasp_candidate_index" << YAML::Value << s.grasp_candidate_index;
  out << YAML::EndMap;
  FlowSeq(out, "grasp_start_arm", Xyz(in.start));
  FlowSeq(out, "grasp_target_arm", Xyz(in.target));
  FlowSeq(out, "offset_mm", std::vector<double>{in.dx * 1000.0, in.dy * 1000.0, 0.0});
  out << YAML::Key << "online_cloud_pts" << YAML::Value << in.online_cloud->size();
  out << YAML::EndMap;
  return Emitted(out);
}

std::string FrameYaml(const adaptive::AdaptiveFrame& f) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  FlowSeq(out, "center", Xyz(f.center));
  FlowSeq(out, "center_uv", std::vector<double>{f.center_uv.x(), f.center_uv.y()});
  FlowSeq(out, "e1", Xyz(f.e1));
  FlowSeq(out, "e2", Xyz(f.e2));
  FlowSeq(out, "e3_normal", Xyz(f.e3_normal));
  FlowSeq(out, "pca_e1", Xyz(f.pca_e1));
  FlowSeq(out, "pca_e2", Xyz(f.pca_e2));
  FlowSeq(out, "pca_e3", Xyz(f.pca_e3));
  FlowSeq(out, "inner_profile", f.inner_profile);
  FlowSeq(out, "outer_profile", f.outer_profile);
  out << YAML::EndMap;
  return Emitted(out);
}

// --- PLY files ------------------------------------------------------------

std::string PlainPly(const std::vector<Eigen::Vector3d>& cloud) {
  std::ostringstream out;
  out << "ply\nformat ascii 1.0\nelement vertex " << cloud.size()
      << "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
  for (const auto& p : cloud) out << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
  return out.str();
}

std::string ColouredPly(const std::vector<ColouredVertex>& vertices) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out),
                 "ply\nformat ascii 1.0\nelement vertex {}\nproperty float x\nproperty float y\n"
                 "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar "
                 "blue\nend_header\n",
                 vertices.size());
  for (const auto& v : vertices) {
    fmt::format_to(std::back_inserter(out), "{:.6f} {:.6f} {:.6f} {} {} {}\n",
                   static_cast<float>(v.p.x()), static_cast<float>(v.p.y()),
                   static_cast<float>(v.p.z()), int(v.rgb.r), int(v.rgb.g), int(v.rgb.b));
  }
  return fmt::to_string(out);
}

// Every k-th online point: all below 16000 points, else k = N / 8000.
void AddSampledOnline(const std::vector<Eigen::Vector3d>& cloud,
                      std::vector<ColouredVertex>& vertices) {
  const size_t k = cloud.size() < 16000 ? 1 : cloud.size() / 8000;
  for (size_t i = 0; i < cloud.size(); i += k) vertices.push_back({cloud[i], kOnlineRgb});
}

// A sphere of 0.008 m: 11 latitudes x 17 longitudes (the last repeats the first).
void AddMarker(const Eigen::Vector3d& centre, Rgb rgb, std::vector<ColouredVertex>& vertices) {
  for (int i = 0; i <= 10; ++i) {
    const double a = M_PI * (i / 10.0 - 0.5);
    for (int j = 0; j <= 16; ++j) {
      const double b = 2.0 * M_PI * j / 16.0;
      const Eigen::Vector3d offset(std::cos(a) * std::cos(b), std::cos(a) * std::sin(b),
                                   std::sin(a));
      vertices.push_back({centre + 0.008 * offset, rgb});
    }
  }
}

// --- 2-D overlay ----------------------------------------------------------

// Pixel of an arm-base point, or (-1, -1) behind or within 0.01 m of the camera.
cv::Point2d ProjectToPixel(const AdaptiveRecordInputs& in, const Eigen::Vector3d& p) {
  const Eigen::Vector3d c = in.q_camera.toRotationMatrix().transpose() * (p - in.t_camera);
  if (c.z() <= 0.01) return {-1.0, -1.0};
  const auto& k = in.camera_info->k;
  return {k[0] * c.x() / c.z() + k[2], k[4] * c.y() / c.z() + k[5]};
}

std::string Millimetres(const Eigen::Vector3d& p) {
  return fmt::format("[{:.1f},{:.1f},{:.1f}]mm", p.x() * 1000, p.y() * 1000, p.z() * 1000);
}

void DrawPoint(cv::Mat& image, cv::Point at, const cv::Scalar& colour, const std::string& text,
               cv::Point text_offset) {
  cv::circle(image, at, 9, colour, 2, cv::LINE_AA);
  cv::circle(image, at, 3, colour, cv::FILLED, cv::LINE_8);
  cv::putText(image, text, at + text_offset, cv::FONT_HERSHEY_SIMPLEX, 0.44, colour, 1,
              cv::LINE_AA);
}

cv::Mat CorrectionOverlay(const AdaptiveRecordInputs& in, const cv::Mat& color) {
  cv::Mat image = MaskOverlay(color, in.detection->label_masks);
  const cv::Point2d s = ProjectToPixel(in, in.start);
  const cv::Point2d g = ProjectToPixel(in, in.target);
  const auto inside = [&image](const cv::Point2d& p) {
    return p.x >= 0 && p.x < image.cols && p.y >= 0 && p.y < image.rows;
  };
  const cv::Point sp(cvRound(s.x), cvRound(s.y));
  const cv::Point gp(cvRound(g.x), cvRound(g.y));
  if (inside(s) && inside(g)) cv::arrowedLine(image, sp, gp, kTargetColour, 2, cv::LINE_AA, 0, 0.3);
  if (inside(s)) DrawPoint(image, sp, kWhite, "START " + Millimetres(in.start), {11, -6});
  if (inside(g)) DrawPoint(image, gp, kTargetColour, "TARGET " + Millimetres(in.target), {11, 12});
  cv::putText(image, "white=START(ref,before)  cyan=TARGET(corrected,after)  arrow=offset",
              {10, 26}, cv::FONT_HERSHEY_SIMPLEX, 0.48, kWhite, 1, cv::LINE_AA);
  std::string info =
      fmt::format("phi={}deg  offset=[{:.1f},{:.1f}]mm  |h|={:.1f}mm", in.endpose_index,
                  in.dx * 1000, in.dy * 1000, std::hypot(in.dx, in.dy) * 1000);
  if (in.abnormal) info += "  [ABNORMAL]";
  cv::putText(image, info, {10, image.rows - 12}, cv::FONT_HERSHEY_SIMPLEX, 0.48, kTargetColour, 1,
              cv::LINE_AA);
  return image;
}

// --- offline part cloud ---------------------------------------------------

// A PCD field holds 1, 2, 4 or 8 bytes; a header claiming more, or more
// fields than this, is not read, so a point record stays small.
constexpr int kMaxPcdFieldSize = 8;
constexpr size_t kMaxPcdFields = 256;

struct PcdHeader {
  std::vector<std::string> fields;
  std::vector<int> sizes;
  bool sizes_ok = true;
  long long points = 0;
  std::string format;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Tail(const std::string& line, size_t from) {
  return line.size() > from ? line.substr(from) : std::string();
}

// Header lines up to and including "DATA"; the stream then stands at the data.
PcdHeader ReadPcdHeader(std::istream& in) {
  PcdHeader header;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("FIELDS", 0) == 0) {
      header.fields = Words(Tail(line, 7));
    } else if (line.rfind("SIZE", 0) == 0) {
      header.sizes.clear();
      header.sizes_ok = true;
      for (const auto& w : Words(Tail(line, 5))) {
        const bool digit = w.size() == 1 && w[0] >= '1' && w[0] - '0' <= kMaxPcdFieldSize;
        header.sizes_ok = header.sizes_ok && digit;
        header.sizes.push_back(digit ? w[0] - '0' : 0);
      }
    } else if (line.rfind("POINTS", 0) == 0) {
      header.points = std::stoll(Tail(line, 7));
    } else if (line.rfind("DATA", 0) == 0) {
      header.format = Tail(line, 5);
      break;
    }
  }
  return header;
}

std::vector<Eigen::Vector3f> ReadPcdPoints(std::istream& in, const PcdHeader& header,
                                           const int offset[3], int step) {
  std::vector<Eigen::Vector3f> points;
  if (header.format.find("binary") != std::string::npos) {
    std::vector<char> record(static_cast<size_t>(step));
    for (long long i = 0; i < header.points; ++i) {
      if (!in.read(record.data(), step)) break;
      Eigen::Vector3f p;
      for (int a = 0; a < 3; ++a) std::memcpy(&p[a], record.data() + offset[a], sizeof(float));
      points.push_back(p);
    }
  } else if (header.format.find("ascii") != std::string::npos) {
    for (long long i = 0; i < header.points; ++i) {
      std::string line;
      if (!std::getline(in, line)) break;
      std::istringstream values(line);
      Eigen::Vector3f p;
      if (!(values >> p.x() >> p.y() >> p.z())) break;
      points.push_back(p);
    }
  }
  return points;
}

}  // namespace

std::vector<Eigen::Vector3d> ReadOfflinePartCloud(const fs::path& path,
                                                  const Eigen::Quaterniond& q_world,
                                                  const Eigen::Vector3d& t_world,
                                                  std::string& format, int& point_step) {
  std::ifstream in(path, std::ios::binary);
  const PcdHeader header = ReadPcdHeader(in);
  format = header.format;
  int offset[3] = {-1, -1, -1};
  int step = 0;  // at most kMaxPcdFields * kMaxPcdFieldSize
  const bool sizes_ok = header.sizes_ok && header.fields.size() <= kMaxPcdFields;
  for (size_t i = 0; sizes_ok && i < header.fields.size() && i < header.sizes.size(); ++i) {
    for (int a = 0; a < 3; ++a) {
      if (header.fields[i] == std::string(1, char('x' + a))) offset[a] = step;
    }
    step += header.sizes[i];
  }
  point_step = step;
  std::vector<Eigen::Vector3d> points;
  // Each of x, y and z must lie whole inside the point record.
  bool readable = step > 0;
  for (const int o : offset) readable = readable && o >= 0 && o + int(sizeof(float)) <= step;
  if (!readable) return points;
  if (header.format.find("binary_compressed") != std::string::npos) {
    LOG_WARN_FMT("[自适应修正] 离线pcd为binary_compressed格式，暂不支持，跳过蓝色云: {}",
                 path.string());
    return points;
  }
  const Eigen::Matrix3d r_t = q_world.toRotationMatrix().transpose();
  for (const Eigen::Vector3f& p : ReadPcdPoints(in, header, offset, step)) {
    points.push_back(r_t * (p.cast<double>() - t_world));
  }
  return points;
}

namespace {

// The recorded part cloud of the compartment, for the comparison file.
std::vector<Eigen::Vector3d> OfflinePartCloud(const AdaptiveRecordInputs& in) {
  const auto folder = compartment::ResolveCompartmentFolder(in.toilet_info_root, in.toilet_id);
  const bool lid = in.task_name == "close_lid";
  const fs::path path = fs::path(folder.ok ? folder.path : std::string()) / "pcd" /
                        (lid ? "cover_open" : "open") / (lid ? "fix_cap.pcd" : "fix_circle.pcd");
  if (!folder.ok || !fs::exists(path)) {
    LOG_WARN_FMT("[自适应修正] 离线pcd不存在，对比PLY只含在线云: {}",
                 folder.ok ? path.string() : folder.reason);
    return {};
  }
  std::string format;
  int point_step = 0;
  std::vector<Eigen::Vector3d> points =
      ReadOfflinePartCloud(path, in.q_world, in.t_world, format, point_step);
  LOG_INFO_FMT("[自适应修正] 离线pcd加载 {} 个点(format={} point_step={})", points.size(), format,
               point_step);
  return points;
}

void WriteRawFiles(const AdaptiveRecordInputs& in, const fs::path& raw) {
  WriteText(raw / "camera_info.yaml", CameraInfoYaml(*in.camera_info));
  WriteText(raw / "tf_base_to_camera.yaml",
            PoseYaml("arm_base_link", "arm_camera_tool_link", in.q_camera, in.t_camera));
  WriteText(raw / "world_to_base.yaml", PoseYaml("map", "arm_base_link", in.q_world, in.t_world));
  WriteText(raw / "request_raw.yaml", in.task_type_raw);
  WriteText(raw / "correction_meta.yaml", CorrectionMetaYaml(in));
  if (in.frame->ok) WriteText(raw / "online_frame.yaml", FrameYaml(*in.frame));
  WriteText(raw / "online_cloud.ply", PlainPly(*in.online_cloud));
}

void WriteVisFiles(const AdaptiveRecordInputs& in, const fs::path& vis, const cv::Mat* color) {
  std::vector<ColouredVertex> vertices;
  AddSampledOnline(*in.online_cloud, vertices);
  const size_t online_count = vertices.size();
  AddMarker(in.start, kStartRgb, vertices);
  AddMarker(in.target, kTargetRgb, vertices);
  WriteText(vis / "correction_3d.ply", ColouredPly(vertices));

  if (color) WriteImage(vis / "correction_2d_overlay.jpg", CorrectionOverlay(in, *color));

  vertices.resize(online_count);
  for (const auto& p : OfflinePartCloud(in)) vertices.push_back({p, kOfflineRgb});
  AddMarker(in.start, kStartRgb, vertices);
  AddMarker(in.target, kTargetRgb, vertices);
  WriteText(vis / "comparison_3d.ply", ColouredPly(vertices));
}

void WriteImageFiles(const AdaptiveRecordInputs& in, const fs::path& folder, bool raw, bool vis) {
  const cv::Mat* color = Present(*in.images, "color");
  const cv::Mat* depth = Present(*in.images, "depth");
  if (raw && color) {
    WriteImage(folder / "raw" / (in.abnormal ? "color_abnormal.jpg" : "color_ok.jpg"), *color);
  }
  if (raw && depth) WriteImage(folder / "raw" / "depth.png", *depth);
  if (vis && depth) {
    cv::Mat depth8;
    depth->convertTo(depth8, CV_8U, 0.06375);
    WriteImage(folder / "vis" / "depth_vis.png", depth8);
  }
  for (const auto& [label, mask] : in.detection->label_masks) {
    if (raw && !mask.empty()) {
      WriteImage(folder / "raw" / ("mask_label" + std::to_string(label) + ".png"), mask);
    }
  }
  if (vis && color) {
    WriteImage(folder / "vis" / "color_masks_overlay.jpg",
               MaskOverlay(*color, in.detection->label_masks));
  }
}

}  // namespace

void SaveAdaptiveRecord(const AdaptiveRecordInputs& in, const fs::path& root, bool raw, bool vis,
                        std::chrono::system_clock::time_point stamp) {
  try {
    const fs::path day = root / RecordDayName(stamp);
    fs::create_directories(day);
    const fs::path folder = CreateFreshRecordFolder(day, RecordTimeName(stamp));
    if (raw) fs::create_directories(folder / "raw");
    if (vis) fs::create_directories(folder / "vis");
    WriteImageFiles(in, folder, raw, vis);
    if (raw) WriteRawFiles(in, folder / "raw");
    if (vis) WriteVisFiles(in, folder / "vis", Present(*in.images, "color"));
    LOG_INFO_FMT("[自适应修正] 数据已保存: {}", folder.string());
  } catch (const std::exception& e) {
    LOG_WARN_FMT("[自适应修正] 落盘失败(不影响主流程): {}", e.what());
  }
}

}  // namespace nuvexia::perception
