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

// Thread name of the close handler: "toilet_seg_close_svc" cut to the 15
// characters a thread name can hold, the cut the system would show.
inline constexpr char kToiletSegCloseThreadName[] = "toilet_seg_clos";

}  // namespace nuvexia::perception
