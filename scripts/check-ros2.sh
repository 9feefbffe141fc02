#!/usr/bin/env bash
# Checks the node on real ROS 2 Humble. Usage: scripts/check-ros2.sh [HUMBLE_INSTALL]
#   HUMBLE_INSTALL: a ROS 2 Humble install folder holding setup.bash
#   (default /opt/ros/humble; a Humble built from source: its install/ folder).
# Builds the node on Humble (build-humble/, installed into install-humble/)
# and on the client layer as scripts/run.sh does (build-release/, or the tree
# LAYER_BUILD names; installed into install/),
# starts perception_main as scripts/run.sh does and checks, with ros_cli built
# on Humble: heartbeat received, parameter get and set, one compartment
# status "init" answered; then hostile parameter requests (an empty name, type
# codes outside 0-9, plain and atomic, each refused with a reason; 2 x 500
# seeded random requests to the six parameter services, each answered) with
# the node alive after each; exit on SIGINT. Then a Humble ros_cli against the
# layer-built node and a layer ros_cli against the Humble-built node. Last, a
# compartment status task played by lidar_scene_player to the Humble-built
# node with every third cloud sent lying about its size: each refused with its
# reason, the task ends as scripted, the node alive.
# Not part of CI; run it when compat/ or a ROS include changes. Everything
# stays on loopback. Exit status 0 when every check passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
humble=${1:-/opt/ros/humble}
jobs=${PERCEPTION_JOBS:-3}
[ -f "$humble/setup.bash" ] || { echo "no ROS 2 Humble install at $humble (setup.bash missing)"; exit 2; }
# One domain of our own, so that nodes of other runs on this host stay apart.
export ROS_DOMAIN_ID=${ROS_DOMAIN_ID:-$((100 + $$ % 100))}
export ROS_LOCALHOST_ONLY=1
export OPENCV_IO_MAX_IMAGE_PIXELS=16000000
logs=$(mktemp -d /tmp/check-ros2.XXXXXX)
failures=0
node_pid=""

pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
stop_node() {
  [ -n "$node_pid" ] && kill -0 "$node_pid" 2>/dev/null && kill -INT "$node_pid" 2>/dev/null
  [ -n "$node_pid" ] && wait "$node_pid" 2>/dev/null
  node_pid=""
}
trap stop_node EXIT

# Builds run in subshells: the Humble environment stays out of the layer's.
build_humble() {
  (
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin  # Debian's python3, with empy and lark for rosidl
    # shellcheck disable=SC1091
    set +u  # the setup scripts read unset variables
    source "$humble/setup.bash"
    PERCEPTION_JOBS=$jobs bash scripts/build.sh build-humble -DPERCEPTION_ROS2=humble \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 &&
      cmake --install build-humble --prefix "$root/install-humble" >/dev/null
  )
}
# LAYER_BUILD names an already configured layer tree to use instead (for
# example build/ of scripts/test.sh); it is brought up to date as it stands.
build_layer() {
  local tree=${LAYER_BUILD:-build-release}
  if [ -n "${LAYER_BUILD:-}" ] && [ -f "$tree/CMakeCache.txt" ]; then
    cmake --build "$tree" -j"$jobs"
  else
    PERCEPTION_JOBS=$jobs bash scripts/build.sh "$tree" -DPERCEPTION_ROS2=layer \
      -DCMAKE_BUILD_TYPE=Release -DPERCEPTION_BUILD_TESTS=OFF -DPERCEPTION_BUILD_BENCH=OFF
  fi && cmake --install "$tree" --prefix "$root/install" >/dev/null
}

# The environment of one side: the Humble install with ours, or ours alone.
humble_env=(env -i HOME="$HOME" PATH=/usr/sbin:/usr/bin:/sbin:/bin ROS_DOMAIN_ID="$ROS_DOMAIN_ID"
  ROS_LOCALHOST_ONLY=1 OPENCV_IO_MAX_IMAGE_PIXELS=$OPENCV_IO_MAX_IMAGE_PIXELS
  bash -c "source '$humble/setup.bash' && export AMENT_PREFIX_PATH='$root/install-humble':\$AMENT_PREFIX_PATH \
    LD_LIBRARY_PATH='$root/install-humble/lib':\$LD_LIBRARY_PATH && exec \"\$@\"" humble)
layer_env=(env -i HOME="$HOME" PATH=/usr/sbin:/usr/bin:/sbin:/bin ROS_DOMAIN_ID="$ROS_DOMAIN_ID"
  ROS_LOCALHOST_ONLY=1 OPENCV_IO_MAX_IMAGE_PIXELS=$OPENCV_IO_MAX_IMAGE_PIXELS
  AMENT_PREFIX_PATH="$root/install")
on() {
  local side=$1
  shift
  if [ "$side" = humble ]; then "${humble_env[@]}" "$@"; else "${layer_env[@]}" "$@"; fi
}

# Starts perception_main of one side (humble or layer) as scripts/run.sh does
# (a plain command in the background, so that $! is the node itself); further
# arguments are ROS arguments after the parameter file.
start_node() {
  local side=$1 prefix
  shift
  [ "$side" = humble ] && prefix=$root/install-humble || prefix=$root/install
  local args=(--ros-args --params-file "$prefix/share/quorvane_arm_perception/config/perception_params.yaml" "$@")
  if [ "$side" = humble ]; then
    "${humble_env[@]}" "$prefix/bin/perception_main" "${args[@]}" >"$logs/node-$side.log" 2>&1 &
  else
    "${layer_env[@]}" "$prefix/bin/perception_main" "${args[@]}" >"$logs/node-$side.log" 2>&1 &
  fi
  node_pid=$!
}

# The checks of one ros_cli (side) against the running node.
check_node() {
  local cli_side=$1 node_side=$2 cli out
  [ "$cli_side" = humble ] && cli=$root/install-humble/bin/ros_cli || cli=$root/install/bin/ros_cli
  local what="$cli_side ros_cli -> $node_side perception_main:"
  out=$(on "$cli_side" "$cli" echo /heart_beat quorvane_nuvexia_sys_msgs/msg/Monitor \
    --count 1 --timeout 60 2>&1)
  if grep -q "node_name: \"arm_perception_node\"" <<<"$out"; then pass "$what heartbeat received"; else fail "$what heartbeat: $out"; fi
  out=$(on "$cli_side" "$cli" param get /arm_perception_node task_mode --timeout 30 2>&1)
  if [ "$out" = "Integer value is: 0" ]; then pass "$what param get task_mode: $out"; else fail "$what param get: $out"; fi
  out=$(on "$cli_side" "$cli" param set /arm_perception_node task_mode 1 --timeout 30 2>&1)
  if [ "$out" = "Set parameter successful" ]; then pass "$what param set task_mode 1: $out"; else fail "$what param set: $out"; fi
  out=$(on "$cli_side" "$cli" param get /arm_perception_node task_mode --timeout 30 2>&1)
  if [ "$out" = "Integer value is: 1" ]; then pass "$what param get after set: $out"; else fail "$what param get after set: $out"; fi
  on "$cli_side" "$cli" param set /arm_perception_node task_mode 0 --timeout 30 >/dev/null 2>&1
  out=$(on "$cli_side" "$cli" call /toilet_status_points ArmPerceptionCommon \
    '{request: "req_type: init\ntask_name: open_lid\nuuid: check_ros2_missing"}' --timeout 60 2>&1)
  if grep -q "^response:" <<<"$out" && grep -q "state" <<<"$out"; then
    pass "$what compartment status init answered: $(grep -o 'message: [^\\]*' <<<"$out" | head -1)"
  else
    fail "$what compartment status init: $out"
  fi
}

# True while the running node is alive and answers a parameter request (the
# random requests may have set task_mode to any integer).
node_answers() {
  kill -0 "$node_pid" 2>/dev/null &&
    on humble "$root/install-humble/bin/ros_cli" param get /arm_perception_node task_mode \
      --timeout 30 2>&1 | grep -q "^Integer value is: "
}

# Requests that rclcpp's own parameter services let escape as an exception
# (ending the process on Humble), then seeded random ones, to the running node.
check_hostile_parameters() {
  local side=$1 probe=$root/build-humble/tools/parameter_probe out rc
  local what="$side perception_main, hostile parameter requests:"
  for run in "malformed" "--fuzz 500 --seed 1" "--fuzz 500 --seed 2"; do
    local options=()
    [ "$run" = malformed ] || read -r -a options <<<"$run"
    out=$(on humble "$probe" /arm_perception_node task_mode "${options[@]}" --timeout 10 2>&1)
    rc=$?
    [ "$run" = malformed ] && sed 's/^/    /' <<<"$out" | grep -v "^    malformed parameters:"
    if [ $rc -eq 0 ] && node_answers; then
      pass "$what $(tail -1 <<<"$out"), node alive"
    else
      fail "$what $run (status $rc, node $(kill -0 "$node_pid" 2>/dev/null && echo alive || echo gone)): $(tail -3 <<<"$out")"
    fi
  done
}

# A task played to the Humble-built node with every third cloud lying about
# its size (rows of 256 MiB or 1 GiB over 16 bytes of data). The player writes
# the task folder and the arm, waits for the service and plays; the node
# starts with the player's folder and the standard lidar mount.
check_lying_clouds() {
  local player=$root/build-humble/tools/lidar_scene_player scene=$logs/scene
  local what="humble perception_main, a task with lying clouds:" n=arm_perception_node: waited=0
  rm -rf "$scene"
  on humble "$player" "$scene" --task close_circle --call --drop-every 3 --lie-when-dropped \
    --rate 20 >"$logs/player.log" 2>&1 &
  local player_pid=$!
  while [ ! -f "$scene/arm.urdf" ] && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  start_node humble -p "${n}urdf_path:=$scene/arm.urdf" -p "${n}toilet_info_root_path:=$scene/data" \
    -p "${n}lidar_in_footprint_xyz:=[0.15, 0.0, 1.25]" -p "${n}lidar_in_footprint_wxyz:=[0.0, 0.0, 0.0, 1.0]" \
    -p "${n}end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]"
  wait "$player_pid"
  local rc=$? summary
  summary=$(grep "^task " "$logs/player.log" | tail -1)
  if [ $rc -eq 0 ] && grep -q ", 0 failure answers, [1-9][0-9]* refused-cloud answers" <<<"$summary" &&
    kill -0 "$node_pid" 2>/dev/null; then
    pass "$what $summary; node alive"
    grep -o 'point cloud refused: [^"]*' "$logs/player.log" | sort -u | sed 's/^/    /'
  else
    fail "$what player status $rc: ${summary:-no summary}, node $(kill -0 "$node_pid" 2>/dev/null && echo alive || echo gone); see $logs/player.log"
  fi
  stop_node
}

# SIGINT ends the node within a generous ceiling; its status is reported.
check_sigint() {
  local side=$1 status waited=0
  kill -INT "$node_pid"
  while kill -0 "$node_pid" 2>/dev/null && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$node_pid" 2>/dev/null; then
    fail "$side perception_main still running 30 s after SIGINT"
    kill -KILL "$node_pid"
  else
    wait "$node_pid"; status=$?
    pass "$side perception_main exited on SIGINT (status $status)"
  fi
  node_pid=""
}

echo "== building on ROS 2 Humble ($humble) and on the client layer; logs in $logs"
build_humble >"$logs/build-humble.log" 2>&1 || { echo "FAIL Humble build, see $logs/build-humble.log"; tail -20 "$logs/build-humble.log"; exit 1; }
build_layer >"$logs/build-layer.log" 2>&1 || { echo "FAIL layer build, see $logs/build-layer.log"; tail -20 "$logs/build-layer.log"; exit 1; }
echo "== perception_main built on Humble links:"
on humble ldd "$root/install-humble/bin/perception_main" | grep -E "librclcpp|librcl\.|librmw_implementation|libtf2_ros|libcv_bridge|libquorvane_" | sed 's/ (0x.*//'

for pair in "humble humble" "humble layer" "layer humble"; do
  read -r cli_side node_side <<<"$pair"
  echo "== $cli_side ros_cli against $node_side perception_main (domain $ROS_DOMAIN_ID)"
  start_node "$node_side"
  check_node "$cli_side" "$node_side"
  if [ "$pair" = "humble humble" ]; then
    check_hostile_parameters "$node_side"
    check_sigint "$node_side"
  else
    stop_node
  fi
done
echo "== lidar_scene_player against humble perception_main, lying clouds (domain $ROS_DOMAIN_ID)"
check_lying_clouds

if [ $failures -eq 0 ]; then echo "== all checks passed"; else echo "== $failures check(s) failed; node logs in $logs"; fi
[ $failures -eq 0 ]
