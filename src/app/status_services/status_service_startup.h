// Start-up pieces shared by the detector services of PerceptionApp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/camera_info.hpp>

#include "status_image_wait.h"

namespace nuvexia::perception {

// Runs one start-up; an exception raised inside (a broken configuration
// file, a service name the middleware refuses) is logged as ERROR naming the
// start-up and turns into false, so the node's start-up fails in order.
bool GuardStartup(const char* operation, const std::function<bool()>& body);

// Waits up to 10 s for the next colour image on `topic`, finds the camera
// information of its frame in `infos` and stores the converted camera under
// the topic's name. False, with ERROR "wait for <topic> failed." or
// "no camera info in frame id <id>", when either is missing.
bool TakeStartupCamera(
    ImageFeeds& feeds, const std::string& topic,
    const std::map<std::string, std::shared_ptr<sensor_msgs::msg::CameraInfo>>& infos,
    std::map<std::string, DetectorCamera>& cameras);

}  // namespace nuvexia::perception
