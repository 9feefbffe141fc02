#include "verbose_dumps.h"

#include <pcl/common/transforms.h>
#include <pcl/io/ply_io.h>

#include <opencv2/imgcodecs.hpp>

#include "dedode/record_files.h"
#include "dedode/tensor_names.h"

namespace nuvexia::perception::dedode {
namespace {

void SavePoints(const std::string& path, const std::vector<Eigen::Vector3f>& points,
                const Eigen::Matrix4f& pose) {
  pcl::PointCloud<pcl::PointXYZ> cloud;
  for (const auto& p : points) {
    const Eigen::Vector3f q = (pose * p.homogeneous()).head<3>();
    cloud.push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
  }
  if (!cloud.empty()) pcl::io::savePLYFileASCII(path, cloud);
}

void SaveBuff(BuffMapRef map, const char* name, const std::string& path) {
  const auto it = map.find(name);
  if (it != map.end()) WriteBuffToFile(it->second, path.c_str());
}

}  // namespace

void DumpInputs(const std::string& folder, const cv::Mat& color,
                const std::shared_ptr<ColorCloud>& cloud, const Eigen::Matrix4f& pose) {
  cv::imwrite(folder + "/image_in.jpg", color);
  if (!cloud || cloud->size() <= 10) return;
  ColorCloud moved;
  pcl::transformPointCloud(*cloud, moved, pose);
  pcl::io::savePLYFileASCII(folder + "/origin_cloud.ply", moved);
}

void DumpPreMatch(const std::string& folder, const std::vector<Eigen::Vector3f>& camera_points,
                  const Eigen::Matrix4f& initial_pose,
                  const std::vector<Eigen::Vector3f>& map_points,
                  const std::vector<Eigen::Vector3f>& all_map_points, BuffMapRef detect_in,
                  BuffMapRef detect_out, BuffMapRef match_in, BuffMapRef match_out) {
  SavePoints(folder + "/points_a_pre_match.ply", camera_points, initial_pose);
  SavePoints(folder + "/points_b.ply", map_points, Eigen::Matrix4f::Identity());
  SaveBuff(detect_in, kImage, folder + "/image.bin");
  SaveBuff(detect_out, kKeypoints, folder + "/kp.bin");
  SaveBuff(detect_out, kConf, folder + "/conf.bin");
  SaveBuff(match_in, kDescriptionA, folder + "/desa.bin");
  SaveBuff(match_in, kDescriptionB, folder + "/desb.bin");
  SaveBuff(match_in, kMaskA, folder + "/mask_a.bin");
  SaveBuff(match_in, kMaskB, folder + "/mask_b.bin");
  SaveBuff(match_out, kIndsA, folder + "/idx_a.bin");
  SaveBuff(match_out, kIndsB, folder + "/idx_b.bin");
  SaveBuff(match_out, kValidLen, folder + "/valid_len.bin");
  SavePoints(folder + "/points_b_all.ply", all_map_points, Eigen::Matrix4f::Identity());
}

void DumpOptimised(const std::string& folder, const std::shared_ptr<ColorCloud>& color_cloud,
                   const pcl::PointCloud<pcl::PointXYZ>& camera_cloud,
                   const std::vector<Eigen::Vector3f>& camera_points, const Eigen::Matrix4f& pose) {
  if (color_cloud && color_cloud->size() > 10) {
    ColorCloud moved;
    pcl::transformPointCloud(*color_cloud, moved, pose);
    pcl::io::savePLYFileASCII(folder + "/transed_cloud.ply", moved);
  }
  pcl::PointCloud<pcl::PointXYZ> moved;
  pcl::transformPointCloud(camera_cloud, moved, pose);
  if (!moved.empty()) pcl::io::savePLYFileASCII(folder + "/transed_cloud_ds.ply", moved);
  SavePoints(folder + "/points_a_matched.ply", camera_points, pose);
}

}  // namespace nuvexia::perception::dedode
