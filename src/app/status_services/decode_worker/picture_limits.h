// The limits the worker sets on itself for one picture, and what it reads of
// its own process to set and report them.
#pragma once

#include <cstdint>
#include <string>

namespace nuvexia::perception::decode_worker {

// No core file, whatever ends the worker.
bool ForbidCoreFiles();

// Limits for the picture about to be decoded: at most `cpu_seconds` more of
// CPU time (an interval timer on the process's CPU time ends the worker by
// SIGPROF; RLIMIT_CPU, set a second beyond it from the CPU time used so far,
// is the backstop), and an address space of at most `address_space` bytes
// (RLIMIT_AS; an allocation beyond fails). False, with the reason, when the
// kernel refuses one.
bool ArmPictureLimits(double cpu_seconds, uint64_t address_space, std::string& error);

// Lifts the picture's limits again.
void DisarmPictureLimits();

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
