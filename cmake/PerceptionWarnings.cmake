# Compiler warnings: the project's own files compile without one.
#
# perception_warnings() gives every target defined from the calling directory
# down the project's warning set, as errors while PERCEPTION_WERROR is on.
# It is off for a plain configure, so a newer compiler's new diagnostics never
# stop a user's build; scripts/build.sh (and so CI, through scripts/test.sh)
# turns it on for developers. Headers of outside libraries are read as system
# headers, whose warnings are not ours to fix: once the tree is configured,
# every include directory of a project target that lies outside the source
# and build trees becomes SYSTEM, for the target and for its users, however
# it came in (a <Pkg>_INCLUDE_DIRS variable, an ament dependency, a plain
# path). Imported targets (Fast DDS, OpenCV, Eigen, ROS 2 packages) are
# SYSTEM already. Our own headers, the client layer and the code generated
# into the build tree stay ordinary includes and must be clean.
option(PERCEPTION_WERROR "Fail the build on a compiler warning in the project's own files" OFF)

function(perception_warnings)
  add_compile_options(-Wall -Wextra)
  if(PERCEPTION_WERROR)
    add_compile_options(-Werror)
    # Under AddressSanitizer at -O1 GCC 12 reports uninitialised reads that
    # are not there, inside outside templates too (std::regex: GCC bug
    # 105616). The optimised stage keeps this diagnostic an error for every
    # file; the sanitizer stage prints it without failing in the
    # instrumented code.
    if(PERCEPTION_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(APPEND PERCEPTION_SANITIZE_OPTIONS -Wno-error=maybe-uninitialized)
      set(PERCEPTION_SANITIZE_OPTIONS ${PERCEPTION_SANITIZE_OPTIONS} PARENT_SCOPE)
    endif()
  endif()
  cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    CALL perception_outside_includes_as_system ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    CALL perception_known_false_positives)
endfunction()

# GCC's middle-end warnings (-Warray-bounds, -Wmaybe-uninitialized) judge code
# inlined from outside headers into our functions, and system includes do not
# silence them. Where GCC is known to be wrong there, the one diagnostic is
# switched off for the one target that instantiates the code; the rest of the
# warning set stays on.
function(perception_ignore_false_positive target warning)
  if(TARGET ${target} AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -Wno-${warning})
    endif()
  endif()
endfunction()

function(perception_known_false_positives)
  # Eigen::umeyama on float 3-vectors (PCL's SVD transformation estimate in
  # its registration templates): SSE loads reported partly outside the
  # vector (GCC bug 106247, Eigen issue 2506).
  foreach(target toilet_status_points dedode)
    perception_ignore_false_positive(${target} array-bounds)
  endforeach()
  # PCL's NormalDistributionsTransform solves with Eigen::JacobiSVD, whose
  # singular values GCC 12 takes for unset at -O2.
  perception_ignore_false_positive(toilet_status_points maybe-uninitialized)
  # std::regex compiled with AddressSanitizer at -O1: the std::function in
  # each automaton state is reported unset (GCC bug 105616).
  if(PERCEPTION_SANITIZE)
    foreach(target cv_bridge ros_cli_lib)
      perception_ignore_false_positive(${target} maybe-uninitialized)
    endforeach()
  endif()
endfunction()

# perception_not_our_code(): for a directory whose targets compile only code
# that outside tools generate (rosidl's type supports on ROS 2 Humble): their
# warnings show but do not fail the build.
function(perception_not_our_code)
  get_property(options DIRECTORY PROPERTY COMPILE_OPTIONS)
  list(REMOVE_ITEM options -Werror)
  set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${options})
endfunction()

# The targets defined in `dir` and its subdirectories.
function(perception_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    perception_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The entries of `dirs` outside the source and build trees. Generator
# expressions are left alone: only our own targets use them here.
function(perception_outside_dirs out)
  set(outside "")
  foreach(dir IN LISTS ARGN)
    if(dir MATCHES "\\$<")
      continue()
    endif()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE in_source)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${dir}" NORMALIZE in_build)
    if(NOT in_source AND NOT in_build)
      list(APPEND outside "${dir}")
    endif()
  endforeach()
  set(${out} ${outside} PARENT_SCOPE)
endfunction()

function(perception_outside_includes_as_system dir)
  perception_targets_below(${dir} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "GLOBAL_TARGET")
      continue()
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
      if(dirs)
        perception_outside_dirs(outside ${dirs})
        if(outside)
          target_include_directories(${target} SYSTEM PRIVATE ${outside})
        endif()
      endif()
    endif()
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      perception_outside_dirs(outside ${dirs})
      if(outside)
        set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${outside})
      endif()
    endif()
  endforeach()
endfunction()
