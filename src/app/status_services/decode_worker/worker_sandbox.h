// What the worker gives up before it takes its first job: every capability
// (the bounding and ambient sets included, where it may drop them), the
// right to gain privileges (no_new_privs), and every system call decoding
// does not need. A refused call fails with EPERM.
#pragma once

#include <string>

namespace nuvexia::perception::decode_worker {

// Descriptors the worker keeps using after the filter is in place: sends
// and receives are allowed on the job socket only.
struct SandboxDescriptors {
  int job_socket = -1;
};

// False, with the reason, when a step is refused; the worker must then not
// serve.
bool EnterSandbox(const SandboxDescriptors& descriptors, std::string& error);

}  // namespace nuvexia::perception::decode_worker
