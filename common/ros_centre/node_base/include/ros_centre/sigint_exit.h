// Ends the process with status 2 on SIGINT without doing unsafe work in the
// signal handler: the handler only writes the signal number into a pipe, and
// an ordinary thread reads it, flushes the log and ends the process.
#pragma once

namespace nuvexia {

// Installs the handler and starts the thread. Call once, before the client
// library installs its own handlers.
void InstallSigintExit();

// True once SIGINT has arrived; the exit thread is then ending the process.
bool SigintReceived();

// Ends a failed start-up with status 255 once the log has been flushed. When
// SIGINT has arrived the failure is its consequence (the client library shuts
// down on it and every wait of the start-up gives up), so the interrupt's own
// status 2 wins: this waits for the exit thread instead.
[[noreturn]] void ExitFailedStartup();

}  // namespace nuvexia
