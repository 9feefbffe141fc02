# perception_area(NAME SRC_DIR TEST_DIR BENCH_DIR)
# Adds each directory that holds a CMakeLists.txt, unless NAME is listed in
# PERCEPTION_SKIP. Tests and benchmarks follow the build switches.
function(perception_area name src_dir test_dir bench_dir)
  if(name IN_LIST PERCEPTION_SKIP)
    message(STATUS "area ${name}: skipped")
    return()
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/${src_dir}/CMakeLists.txt)
    perception_product_subdirectory(${src_dir})
  endif()
  if(PERCEPTION_BUILD_TESTS AND test_dir AND EXISTS ${PROJECT_SOURCE_DIR}/${test_dir}/CMakeLists.txt)
    add_subdirectory(${test_dir})
  endif()
  if(PERCEPTION_BUILD_BENCH AND bench_dir AND EXISTS ${PROJECT_SOURCE_DIR}/${bench_dir}/CMakeLists.txt)
    add_subdirectory(${bench_dir})
  endif()
endfunction()

# perception_product_subdirectory(DIR): adds DIR, whose targets the sanitizer
# tree instruments (PERCEPTION_SANITIZE_OPTIONS). Test scaffolding under
# tests/ is left as in the optimised tree.
function(perception_product_subdirectory dir)
  if(NOT PERCEPTION_SANITIZE OR dir MATCHES "^tests/")
    add_subdirectory(${dir})
    return()
  endif()
  # A subdirectory starts from the options its parent has when it is added.
  get_property(options DIRECTORY PROPERTY COMPILE_OPTIONS)
  get_property(definitions DIRECTORY PROPERTY COMPILE_DEFINITIONS)
  add_compile_options(${PERCEPTION_SANITIZE_OPTIONS})
  add_compile_definitions(${PERCEPTION_SANITIZE_DEFINITIONS})
  add_subdirectory(${dir})
  set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${options}")
  set_property(DIRECTORY PROPERTY COMPILE_DEFINITIONS "${definitions}")
endfunction()

# perception_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [SERIAL]
#                      [DURATION s] [SANITIZED_DURATION s] [FIRST]
#                      [ENVIRONMENT VAR=value] [HEAVY] [RESOURCE_LOCK r])
# One GoogleTest program; every test case becomes its own ctest entry so that
# ctest -j runs them side by side. SERIAL marks programs that must not overlap
# with others (for example tests that own the loopback DDS domain). FIRST
# starts the program's tests before the others when ctest has no timings of
# its own yet (a fresh tree): long tests that mostly wait, such as a node
# started as a process, then overlap with the rest instead of running last.
# ENVIRONMENT sets one variable for every test of the program (for one a
# library reads when it loads, before main()).
# HEAVY marks programs whose test cases keep a core busy (the node as a
# process with its peers): each takes three of ctest's slots (PROCESSORS 3;
# scripts/test.sh runs three tests per core), so ctest -j never runs more of
# them at once than the machine has cores, and their ceilings hold on a
# small machine. RESOURCE_LOCK names what test cases must not share at once
# (e.g. a CPU they pin their processes to).
#
# Timeouts. DURATION is the longest test case of the program in whole seconds
# (rounded up), as ctest prints it in the optimised stage of scripts/test.sh;
# SANITIZED_DURATION the same in the sanitizer stage (default: 3 x DURATION).
# Each test case's TIMEOUT is 4 x the duration of its stage, and at least
# 120 s: a program without DURATION holds short tests and gets 120 s. So a
# hang costs minutes, and 45 s before the TIMEOUT (halfway through a shorter
# one) the watchdog of every test program prints the stacks of the test and
# of the processes it started (tests/fixtures/watchdog) before ctest kills
# them. When a test grows slower, measure it again and raise its DURATION.
function(perception_add_gtest name)
  cmake_parse_arguments(T "SERIAL;FIRST;HEAVY" "DURATION;SANITIZED_DURATION;ENVIRONMENT"
                        "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock perception_test_main)
  # Shared libraries under test bind to the framework symbols of the program,
  # as they do in perception_main.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  # Test code is compiled at -O1 in the CI build type: it mostly calls the
  # product, and -O1 compiles it a quarter faster. Fixtures keep -O2.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  # Every test may take a DDS domain of its own (fixture_ros_domain/ros_domain.h)
  # and waits with ceilings stretched for slow runs (fixture_wait/wait.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures/ros_domain/include
                                             ${PROJECT_SOURCE_DIR}/tests/fixtures/wait/include)
  if(NOT T_DURATION)
    set(T_DURATION 0)
  endif()
  if(NOT T_SANITIZED_DURATION)
    math(EXPR T_SANITIZED_DURATION "${T_DURATION} * 3")
  endif()
  if(PERCEPTION_SANITIZE)
    set(duration ${T_SANITIZED_DURATION})
  else()
    set(duration ${T_DURATION})
  endif()
  math(EXPR timeout "${duration} * 4")
  if(timeout LESS 120)
    set(timeout 120)
  endif()
  set(props TIMEOUT ${timeout})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_FIRST)
    list(APPEND props COST 1000)
  endif()
  if(T_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_HEAVY)
    list(APPEND props PROCESSORS 3)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    EXTRA_ARGS --watchdog_timeout=${timeout}
    PROPERTIES ${props})
endfunction()

# perception_add_benchmark(NAME SOURCES a.cpp LIBS x y)
function(perception_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
