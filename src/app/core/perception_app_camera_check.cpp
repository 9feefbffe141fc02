// The camera check thread: keeps the fault report publisher and the sleep
// manager client and logs the sleep manager's state about once a second.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "logger/logger.h"
#include "perception_app.h"

namespace nuvexia::perception {
namespace {

// Sleeps up to `limit` in short steps; false when the client library shut
// down or `stop` was set meanwhile, so the thread never holds up a join.
bool SleepWhileRunning(std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (rclcpp::ok() && !stop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(100)));
  }
  return false;
}

}  // namespace

void PerceptionApp::CheckCameraCallback() {
  pthread_setname_np(pthread_self(), "cam_check");
  auto running = [this] { return rclcpp::ok() && !camera_check_stop_; };
  while (running()) {
    try {
      if (!exception_handle_publisher_) {
        exception_handle_publisher_ =
            node_->create_publisher<quorvane_protocol::msg::ExceptionHandle>(
                "exception_handle", rclcpp::QoS(rclcpp::KeepLast(1)));
      }
      if (!sleep_state_client_) {
        sleep_state_client_ =
            node_->create_client<lifecycle_msgs::srv::GetState>("/monitor/sleep_manager/get_state");
      }
      if (!SleepWhileRunning(std::chrono::seconds(1), camera_check_stop_)) break;
      auto request = std::make_shared<lifecycle_msgs::srv::GetState::Request>();

      bool available = false;
      const auto wait_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (running() && std::chrono::steady_clock::now() < wait_end) {
        if (sleep_state_client_->wait_for_service(std::chrono::milliseconds(100))) {
          available = true;
          break;
        }
      }
      if (!available) {
        LOG_DEBUG("Exception client service is not available");
        continue;
      }

      auto future = sleep_state_client_->async_send_request(request);
      const auto sent = std::chrono::steady_clock::now();
      bool ready = false;
      while (running() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
        if (future.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
          ready = true;
          break;
        }
      }
      if (!ready) {
        // A server that never answers must not leave one pending request
        // behind per cycle.
        sleep_state_client_->remove_pending_request(future.request_id);
        LOG_DEBUG("Server time out while getting current state");
        continue;
      }
      auto response = future.get();
      if (response) {
        LOG_DEBUG("sleep mode state is %s, id is %d", response->current_state.label.c_str(),
                  static_cast<int>(response->current_state.id));
      }
    } catch (const std::exception& e) {
      // A failed client call must not end the process; try again next cycle.
      LOG_WARN("camera check: %s", e.what());
      if (!SleepWhileRunning(std::chrono::seconds(1), camera_check_stop_)) break;
    }
  }
}

}  // namespace nuvexia::perception
