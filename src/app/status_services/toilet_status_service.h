// Handler core of the toilet status and the close service: one request
// document in, the answer text out, through the ports of
// status_service_ports.h. The two services differ only in the texts and
// rules of their ToiletServiceKind.
#pragma once

#include <string>

#include "status_service_ports.h"

namespace nuvexia::perception {

struct ToiletServiceKind {
  const char* request_log;  // followed by a line feed, a blank and the request text
  std::string flow_id;
  const char* missing_task;         // log and answer
  bool close_tasks_only;            // else the seven status tasks
  const char* refused_task_log;     // followed by the task
  const char* refused_task_answer;  // empty: "Received unknown task_type: " + task
  const char* missing_toilet_log;
  const char* missing_toilet_answer;
  bool location_always;  // else only for tasks without "check"
  const char* conversion_label;
  bool reads_trajectory;  // `path_id` sets the grasp reference of the part to close
  const char* detector_label;
  const char* detector_failure;
  bool check_flow;
};

extern const ToiletServiceKind kToiletStatusKind;
extern const ToiletServiceKind kToiletCloseKind;

// Answers one request. Every path ends in exactly one answer text: the toilet
// status answer or its error form. Nothing raised below escapes: a request
// that is not a YAML map or holds values of the wrong kind gets
// "Invalid request: " + the parser's text, a detector that raises gets its
// text with the flow step process_perception false.
std::string AnswerToiletRequest(const ToiletServiceKind& kind, const std::string& request_text,
                                const ToiletServiceSettings& settings,
                                const ToiletServicePorts& ports);

}  // namespace nuvexia::perception
