#include "handle_traj_check/checker_report.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace nuvexia::perception::knobmask {

namespace {

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kYellow(0, 255, 255);
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kChosenPaint(60, 60, 255);
const cv::Scalar kOtherPaint(255, 160, 60);

std::string Fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string Triple(const Eigen::Vector3d& v, int decimals, const char* separator = ", ") {
  return Fixed(v.x(), decimals) + separator + Fixed(v.y(), decimals) + separator +
         Fixed(v.z(), decimals);
}

std::string Pixel(const cv::Point2d& p) { return Fixed(p.x, 2) + ", " + Fixed(p.y, 2); }
std::string Pixel(const Eigen::Vector2d& p) { return Pixel(cv::Point2d(p.x(), p.y())); }

double Horizontal(const Eigen::Vector3d& v) { return std::sqrt(v.x() * v.x() + v.y() * v.y()); }

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

bool Inside(const cv::Point2d& p, const cv::Mat& image) {
  return p.x >= 0.0 && p.x < image.cols && p.y >= 0.0 && p.y < image.rows;
}

cv::Point Rounded(const cv::Point2d& p) { return {cvRound(p.x), cvRound(p.y)}; }

void WriteBlobs(std::ostream& out, const HandleCorrectionResult& c) {
  out << "【把手连通域(blob)】\n";
  out << "  检测到把手数: " << c.blobs.size() << "\n";
  for (const auto& blob : c.blobs) {
    out << "  - blob#" << blob.label << " 像素=" << blob.area << " 质心px=["
        << Fixed(blob.centroid.x, 1) << ", " << Fixed(blob.centroid.y, 1) << "]"
        << " 到起始点距离=" << Fixed(blob.distance, 1) << "px";
    if (blob.label == c.chosen_blob) out << "  ← 选中(最近)";
    out << "\n";
  }
  out << "\n";
}

void WriteCorrection(std::ostream& out, const HandleCorrectionResult& c) {
  out << "【参考点修正】\n";
  out << "  选中把手 blob#: " << c.chosen_blob << "\n";
  out << "  修正前像素: [" << Pixel(c.pixel_before) << "]\n";
  out << "  修正后像素: [" << Pixel(c.pixel_after) << "]\n";
  out << "  是否执行修正: " << (c.corrected ? "YES" : "NO(已在把手内)") << "\n";
  out << "  修正后参考点 (arm_base_link): [" << Triple(c.corrected_point, 6) << "]\n";
  out << "  修正量 offset_xyz: [" << Triple(c.offset_xyz, 6) << "]\n";
  out << "  ||offset|| (水平): " << Fixed(Horizontal(c.offset_xyz), 6) << " m\n";
  out << "  状态: " << (c.success ? "✅ 成功" : "❌ 失败") << "\n";
  if (!c.message.empty()) out << "  说明: " << c.message << "\n";
  out << "\n";
}

}  // namespace

void WriteSummaryBody(std::ostream& out, const TrajectoryData& trajectory,
                      const ProjectionValidationResult& projection,
                      const HandleCorrectionResult& correction) {
  const Eigen::Vector3d& start = trajectory.get_start_point().end_position;
  out << "=== 把手轨迹起始点修正验证 (knobmask) ===\n\n";
  out << "【轨迹加载】\n";
  out << "  trajectory_id: " << trajectory.trajectory_id << "\n";
  out << "  compartment_uuid: " << trajectory.compartment_uuid << "\n";
  out << "  轨迹点数: " << trajectory.points.size() << "\n";
  out << "  状态: ✅ 成功\n\n";
  out << "【参考点提取】\n";
  out << "  参考点坐标 (arm_base_link): [" << Triple(start, 6) << "]\n\n";
  out << "【投影验证】\n";
  out << "  像素坐标: [" << Pixel(projection.pixel) << "]\n";
  out << "  在图像边界内: " << YesNo(projection.in_bounds) << "\n";
  out << "  在把手mask内: " << YesNo(projection.in_mask) << "\n\n";
  WriteBlobs(out, correction);
  WriteCorrection(out, correction);
}

void WriteConclusion(std::ostream& out, const ProjectionValidationResult& projection,
                     const HandleCorrectionResult& correction) {
  out << "【结论】\n";
  if (projection.in_mask) {
    out << "✅ 轨迹起始点投影已在把手 mask 内，无需修正\n";
  } else if (correction.success) {
    out << "✅ 轨迹起始点投影不在把手内，已修正到最近把手(blob#" << correction.chosen_blob
        << ")内\n";
    out << "   修正量 offset_xyz=[" << Triple(correction.offset_xyz, 6) << "] (锁定 Z)\n";
  } else {
    out << "❌ 轨迹起始点验证失败且未能修正\n";
    out << "   " << correction.message << "\n";
  }
}

void WriteCorrectionLine(std::ostream& out, const HandleCorrectionResult& c) {
  out << "【把手修正】blob#" << c.chosen_blob << " offset_xyz=[" << Triple(c.offset_xyz, 4)
      << "]  |水平|=" << Fixed(Horizontal(c.offset_xyz), 4) << "m  valid=" << (c.success ? 1 : 0)
      << std::endl;
}

cv::Mat DrawOverlay(const cv::Mat& color, const cv::Mat& mask,
                    const HandleCorrectionResult& correction) {
  // The corrector's labelling call, so the labels agree with chosen_blob.
  cv::Mat binary;
  cv::threshold(mask, binary, 0, 255, cv::THRESH_BINARY);
  cv::Mat labels, stats, centroids;
  cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
  cv::Mat painted = color.clone();
  painted.setTo(kOtherPaint, labels > 0);
  if (correction.chosen_blob > 0) painted.setTo(kChosenPaint, labels == correction.chosen_blob);
  cv::Mat overlay;
  cv::addWeighted(color, 0.6, painted, 0.4, 0.0, overlay);

  const bool before = Inside(correction.pixel_before, overlay);
  const bool after = Inside(correction.pixel_after, overlay);
  if (before)
    cv::circle(overlay, Rounded(correction.pixel_before), 7, kWhite, cv::FILLED, cv::LINE_8);
  if (after)
    cv::circle(overlay, Rounded(correction.pixel_after), 7, kYellow, cv::FILLED, cv::LINE_8);
  if (before && after) {
    cv::arrowedLine(overlay, Rounded(correction.pixel_before), Rounded(correction.pixel_after),
                    kYellow, 2, cv::LINE_AA, 0, 0.3);
  }
  const std::string offset = "offset=[" + Triple(correction.offset_xyz, 3, ",") +
                             "] |h|=" + Fixed(Horizontal(correction.offset_xyz), 3) + "m  blob#" +
                             std::to_string(correction.chosen_blob);
  cv::putText(overlay, offset, {12, 30}, cv::FONT_HERSHEY_SIMPLEX, 0.7, kYellow, 2, cv::LINE_8);
  cv::putText(overlay, "white=original  yellow=corrected  red=nearest handle  blue=other handle",
              {12, 62}, cv::FONT_HERSHEY_SIMPLEX, 0.55, kWhite, 2, cv::LINE_8);
  if (!correction.success) {
    cv::putText(overlay, "!! correction FAILED", {12, 94}, cv::FONT_HERSHEY_SIMPLEX, 0.7, kRed, 2,
                cv::LINE_8);
  }
  return overlay;
}

}  // namespace nuvexia::perception::knobmask
