// handle_traj_check <data-root> <engine_yaml> <postproc_yaml> <out_dir>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "handle_traj_check/checker.h"

int main(int argc, char** argv) {
  // A failure is one line of our own on standard error; OpenCV's warnings
  // (an unreadable image) would add lines of its own.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  const std::vector<std::string> args(argv, argv + argc);
  return nuvexia::perception::knobmask::RunHandleTrajCheck(args, std::cout, std::cerr);
}
