// handle_traj_check <data-root> <engine_yaml> <postproc_yaml> <out_dir>
#include <iostream>
#include <string>
#include <vector>

#include "handle_traj_check/checker.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return nuvexia::perception::knobmask::RunHandleTrajCheck(args, std::cout, std::cerr);
}
