// Library-wide texts of the application and its services.
#pragma once

#include <set>
#include <string>

namespace nuvexia::perception {

// Status texts of the toilet status and close answers.
inline const std::string kNotDetected = "Undetected";
inline const std::string kClosed = "Close";
inline const std::string kHalfOpen = "Half open";
inline const std::string kOpened = "Open";
inline const std::string KTaskError = "TaskError";

// Task types the toilet status service accepts.
inline const std::set<std::string> kValidTaskTypes = {
    "check_lid", "check_seat", "check_all", "open_lid", "open_seat", "close_lid", "close_seat"};

// Flow ids of the services in the diagnostic flow trace.
inline const std::string kToiletSegFlowId = "toilet_seg";
inline const std::string kToiletSegCloseFlowId = "toilet_seg_close";
inline const std::string kDirtySegFlowId = "dirty_seg";

}  // namespace nuvexia::perception
