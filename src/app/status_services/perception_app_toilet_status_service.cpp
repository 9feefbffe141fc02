// The toilet status service of PerceptionApp: start-up and rclcpp adapter.
#include "perception_app.h"
#include "status_service_startup.h"

namespace nuvexia::perception {

bool PerceptionApp::InitToiletStatusService() {
  return GuardStartup("InitToiletStatusService", [this] {
    return StartToiletService(toilet_status_, config_.toilet_status_service_name, false);
  });
}

void PerceptionApp::HandleToiletSegStatusService(
    const std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Request> request,
    std::shared_ptr<quorvane_arm_perception_srvs::srv::ArmPerceptionCommon::Response> response) {
  SetCallbackThreadName("toilet_seg_svc");
  AnswerToiletService(toilet_status_, false, request, response);
}

}  // namespace nuvexia::perception
