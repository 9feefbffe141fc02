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
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=true
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
  # Generated headers carry fresh mtimes in every clone; compare by content.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,pch_defines,time_macros}"
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${args[@]}" "$@"
cmake --build "$dir" -j"$jobs"
