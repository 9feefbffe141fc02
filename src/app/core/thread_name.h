#pragma once

namespace nuvexia::perception {

// Gives the calling thread `name` while it still carries an inherited name
// (empty, "arm_pcep" or "quorvane_arm_pe"); a thread keeps the name of the
// first service handler that ran on it. Names over 15 characters are refused
// by the system and leave the thread as it was.
void SetCallbackThreadName(const char* name);

}  // namespace nuvexia::perception
