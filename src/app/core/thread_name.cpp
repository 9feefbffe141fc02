#include "thread_name.h"

#include <pthread.h>

#include <cstring>

namespace nuvexia::perception {

void SetCallbackThreadName(const char* name) {
  if (name == nullptr) return;
  char current[16] = {0};
  pthread_getname_np(pthread_self(), current, sizeof(current));
  if (current[0] == '\0' || std::strcmp(current, "arm_pcep") == 0 ||
      std::strcmp(current, "quorvane_arm_pe") == 0) {
    pthread_setname_np(pthread_self(), name);
  }
}

}  // namespace nuvexia::perception
