#!/usr/bin/env bash
# Installs what the node needs, builds it and starts perception_main with the
# default parameter file of config/. Extra arguments go to the node.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build-release -DPERCEPTION_ROS2=layer -DCMAKE_BUILD_TYPE=Release \
  -DPERCEPTION_BUILD_TESTS=OFF -DPERCEPTION_BUILD_BENCH=OFF
cmake --install build-release --prefix "$PWD/install" >/dev/null
export AMENT_PREFIX_PATH="$PWD/install${AMENT_PREFIX_PATH:+:$AMENT_PREFIX_PATH}"
exec "$PWD/install/bin/perception_main" --ros-args --params-file "$PWD/install/share/quorvane_arm_perception/config/perception_params.yaml" "$@"
