// Starts the decode worker with the probe library loaded into it.
#include <unistd.h>

#include <cstdlib>

int main() {
  ::setenv("LD_PRELOAD", PERCEPTION_WORKER_PROBE_LIBRARY, 1);
  char program[] = PERCEPTION_IMAGE_WORKER;
  char* arguments[] = {program, nullptr};
  ::execv(program, arguments);
  return 127;
}
