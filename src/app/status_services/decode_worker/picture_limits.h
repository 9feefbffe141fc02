// The limits the worker sets on itself for one picture, and what it reads of
// its own process to set and report them.
#pragma once

#include <cstdint>
#include <string>

namespace nuvexia::perception::decode_worker {

// No core file, whatever ends the worker.
bool ForbidCoreFiles();

// The worker's limits for the rest of its life, each a hard limit equal to
// its soft one, so that nothing running in the worker can raise them again
// (the system-call filter then refuses every change): `cpu_seconds` of CPU
// time beyond what it has used (RLIMIT_CPU, whole seconds rounded up; the
// node ends each picture at its own CPU limit well before) and an address
// space of `address_space` bytes (RLIMIT_AS; an allocation beyond fails).
// False, with the reason, when the kernel refuses one.
bool SetLifeLimits(double cpu_seconds, uint64_t address_space, std::string& error);

// Address space held back, unusable, while one picture decodes: what the
// worker's life allows beyond this picture's own budget (the largest
// buffers less this picture's), so that the address-space limit bounds the
// picture as closely as a limit of its own would. Given back when it goes.
class AddressSpaceHeldBack {
 public:
  explicit AddressSpaceHeldBack(uint64_t bytes);
  ~AddressSpaceHeldBack();
  AddressSpaceHeldBack(const AddressSpaceHeldBack&) = delete;
  AddressSpaceHeldBack& operator=(const AddressSpaceHeldBack&) = delete;

 private:
  void* start_ = nullptr;
  uint64_t bytes_ = 0;
};

// CPU seconds (user and system) the process has used.
double ProcessCpuSeconds();

// Opens the process files the two calls below read and write
// (/proc/self/status, /proc/self/clear_refs), once, before the worker gives
// up opening files; they stay open for its life. False when the status
// file cannot be opened.
bool OpenProcessFiles();

// A line of /proc/self/status in kB ("VmSize", "VmRSS", "VmHWM"); -1 when
// missing.
int64_t StatusKb(const char* key);

// Resets the resident peak (VmHWM) to the present size; false where the
// kernel does not allow it.
bool ResetPeakMemory();

}  // namespace nuvexia::perception::decode_worker
