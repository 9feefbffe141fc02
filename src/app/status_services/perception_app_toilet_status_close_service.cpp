// The close service of PerceptionApp: start-up and rclcpp adapter. It runs a
// second segmentation detector on the same engine configuration and camera
// as the toilet status service.
#include "perception_app.h"
#include "perception_app_constants.h"
#include "status_service_startup.h"

namespace nuvexia::perception {

bool PerceptionApp::InitToiletStatusCloseService() {
  return GuardStartup("InitToiletStatusCloseService", [this] {
    return StartToiletService(toilet_status_close_, config_.toilet_status_close_service_name, true);
  });
}

void PerceptionApp::HandleToiletSegStatusCloseService(
    const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request> request,
    std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response) {
  SetCallbackThreadName(kToiletSegCloseThreadName);
  AnswerToiletService(toilet_status_close_, true, request, response);
}

}  // namespace nuvexia::perception
