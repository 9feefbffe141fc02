// Ends the process with status 2 (the signal number) on SIGINT, after the
// node has left the ROS graph. The handler only records the signal
// (async-signal-safe). The client library's own handler, installed after it,
// calls it first and then shuts the client library down, as rclcpp chains an
// earlier handler; main then stops in order, so the middleware tells its
// peers that the node is gone, and returns StopStatus(). A watchdog thread
// ends the process with the same status should that stop not finish in time.
#pragma once

namespace nuvexia {

// Installs the handler and starts the watchdog. Call once, before the client
// library installs its own handlers.
void InstallSigintExit();

// True once SIGINT has arrived.
bool SigintReceived();

// The status of an orderly stop: the signal number once SIGINT has arrived,
// otherwise 0.
int StopStatus();

// Thrown by a start-up step that failed because SIGINT shut the client
// library down: the caller stops in order instead of leaving at once.
struct StartupInterrupted {};

// Ends a failed start-up with status 255 once the log has been flushed; after
// SIGINT (the failure is its consequence) with the signal number instead.
[[noreturn]] void ExitFailedStartup();

}  // namespace nuvexia
