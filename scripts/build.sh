#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh BUILD_DIR [cmake options...]
#
# Uses Ninja and ccache when they are installed. The cache is shared between
# clones: paths under the repository root are hashed relative to it and the
# working directory is left out of the hash, so a fresh clone in another folder
# reuses an earlier build of the same sources. A cold or missing cache only
# costs time.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"; shift
jobs="${PERCEPTION_JOBS:-$(nproc)}"
args=()
if command -v ninja >/dev/null && [ ! -f "$dir/Makefile" ]; then
  args+=(-G Ninja)
fi
if command -v ccache >/dev/null && [ "${PERCEPTION_CCACHE:-1}" != "0" ]; then
  # The settings travel with the launcher, so later `cmake --build` calls in
  # this tree use them too. Generated headers carry fresh mtimes in every
  # clone, so included files are compared by content.
  launcher="/usr/bin/env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=true"
  launcher+=";CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros"
  launcher+=";CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}"
  if [ -n "${CCACHE_DIR:-}" ]; then launcher+=";CCACHE_DIR=$CCACHE_DIR"; fi
  launcher+=";ccache"
  args+=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
fi
# Developers and CI build with warnings as errors; a later -DPERCEPTION_WERROR=OFF
# among the options wins.
cmake -S . -B "$dir" "${args[@]}" -DPERCEPTION_WERROR=ON "$@"
cmake --build "$dir" -j"$jobs"
