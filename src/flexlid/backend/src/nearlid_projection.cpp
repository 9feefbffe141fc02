// The reference-point projection check as a detector operation.
#include "flexlid/nearlid.h"
#include "flexlid/reference_point_projection_validator.h"
#include "logger/logger.h"

namespace nuvexia::perception::nearlid {

bool Nearlid::ValidateProjectionInSegmentation(const Eigen::Vector3d& reference_point,
                                               const cv::Mat& mask, const cv::Matx33d& K,
                                               const Eigen::Quaterniond& q,
                                               const Eigen::Vector3d& t, Eigen::Vector2d& pixel,
                                               bool& in_mask) {
  try {
    const ProjectionValidationResult result = validate_and_project(reference_point, mask, K, q, t);
    pixel = result.pixel;
    in_mask = result.in_mask;
    return result.success;
  } catch (const std::exception& e) {
    LOG_ERROR_FMT("投影验证异常: {}", e.what());
    return false;
  }
}

}  // namespace nuvexia::perception::nearlid
