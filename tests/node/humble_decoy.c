// A library under one of ROS 2 Humble's file names, with none of its
// symbols: a program that takes it for the library it needs fails to start,
// and any process that loads it all the same says so and ends with status 97.
#include <unistd.h>

__attribute__((constructor)) static void EndTheProcessThatLoadedMe(void) {
  static const char text[] = "humble decoy library loaded\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(97);
}
