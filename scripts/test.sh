#!/usr/bin/env bash
# Installs what the project needs, builds everything and runs every test.
#
# Stage 1: optimised build with debug info in build/, every test in parallel.
# Stage 2: the same tests against the product built with AddressSanitizer
#          and UndefinedBehaviorSanitizer in build-asan/ (benchmarks left
#          out). The test programs and fixtures compile as in stage 1, so the
#          compiler cache serves them. Set PERCEPTION_CI_SANITIZE=0 to skip it.
# Before both: every C++ file must follow .clang-format (scripts/check_format.sh).
# PERCEPTION_JOBS sets the build parallelism (default: all cores).
# PERCEPTION_TEST_JOBS sets how many tests run at once (default: three per
# build job): most process tests spend their time waiting on nodes, DDS
# discovery and answers, and their ceilings hold on a loaded machine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${PERCEPTION_JOBS:-$(nproc)}"
test_jobs="${PERCEPTION_TEST_JOBS:-$((jobs * 3))}"

stage_start=$SECONDS
bash scripts/setup.sh
bash scripts/check_format.sh
bash scripts/build.sh build -DPERCEPTION_ROS2=layer -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERCEPTION_SANITIZE=OFF \
  -DPERCEPTION_SKIP=
(cd build && ctest --output-on-failure -j"$test_jobs" --timeout 600)
echo "test.sh: stage 1 (build and tests) took $((SECONDS - stage_start)) s"

if [ "${PERCEPTION_CI_SANITIZE:-1}" != "0" ]; then
  stage_start=$SECONDS
  bash scripts/build.sh build-asan -DPERCEPTION_ROS2=layer -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERCEPTION_SANITIZE=ON \
    -DPERCEPTION_BUILD_BENCH=OFF -DPERCEPTION_SKIP=
  # Fast DDS 2.9 (Debian's, uninstrumented) deletes its RTPS writers through a
  # base of another size; that report is about the library, not our code.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:new_delete_type_mismatch=0}"
  # yaml-cpp 0.7 (Debian's) loses a 2048-byte buffer inside its parser on
  # some loads; the pointer never leaves the library (its frames carry no
  # frame pointers, so the module name is what the report shows).
  printf 'leak:libyaml-cpp.so\n' > build-asan/lsan.supp
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/build-asan/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # Instrumented code runs a few times slower: tests stretch their ceilings
  # for events by this factor (tests/fixtures/wait).
  export PERCEPTION_TEST_TIME_SCALE="${PERCEPTION_TEST_TIME_SCALE:-3}"
  (cd build-asan && ctest --output-on-failure -j"$test_jobs" --timeout 1200)
  echo "test.sh: stage 2 (sanitizers) took $((SECONDS - stage_start)) s"
fi
