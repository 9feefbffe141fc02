#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh BUILD_DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"; shift
jobs="${PERCEPTION_JOBS:-$(nproc)}"
cmake -S . -B "$dir" "$@"
cmake --build "$dir" -j"$jobs"
