#!/usr/bin/env bash
# Checks the node on real ROS 2 Humble, as a user of a stock Humble meets it.
# Usage: scripts/check-ros2.sh [SETUP_FOLDER...]
#   SETUP_FOLDER: folders holding a setup.bash, sourced in this order; together
#   a Humble with its Python side and the ros2 command line (default
#   /opt/ros/humble; a Humble built from source by ../shared/ros2-humble:
#   /tmp/ros2-humble/install /tmp/ros2-humble/python/install).
# Builds the node as the README says, in a colcon workspace over that Humble
# (the three interface packages and quorvane_arm_perception; workspace in
# CHECK_ROS2_WS, default under /tmp), and on the client layer as scripts/run.sh
# does (build-release/, or the tree LAYER_BUILD names; installed into
# install/). Then, with the node started as scripts/run.sh starts it:
# - the ros2 command line: `ros2 pkg` finds the four packages, `ros2 interface
#   list` works and `show` shows the node's four types, `ros2 topic echo
#   --once /heart_beat`, `ros2 service call /toilet_status_points` with an
#   init of a compartment that does not exist, `ros2 param set` of a start-only
#   parameter (refused), of task_mode (accepted within its range, refused
#   outside), `ros2 param describe task_mode`;
# - ros_cli built on Humble: heartbeat, parameter get and set, one compartment
#   status "init" answered;
# - hostile parameter requests (an empty name, type codes outside 0-9, plain
#   and atomic, each refused with a reason; 2 x 500 seeded random requests to
#   the six parameter services, each answered) with the node alive after each;
# - Ctrl-C (SIGINT): the node leaves `ros2 node list` within 2 s and exits
#   with status 2; the same for the layer-built node;
# - a Humble ros_cli against the layer-built node and a layer ros_cli against
#   the Humble-built node; the Humble-built node in another namespace;
# - a compartment status task played by lidar_scene_player to the
#   Humble-built node with every third cloud sent lying about its size: each
#   refused with its reason, the task ends as scripted, the node alive;
# - the layer's programs installed by scripts/run.sh, run in a shell where
#   Humble is sourced (its lib folders on LD_LIBRARY_PATH): none loads a ROS
#   client library of Humble's, perception_main starts and beats, ros_cli
#   hears it and sets a parameter, Ctrl-C ends it with status 2, and
#   lidar_scene_player plays a task to it.
# Not part of CI; run it when compat/, interfaces/ or a ROS include changes.
# Everything stays on loopback. Exit status 0 when every check passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
setups=("$@")
[ ${#setups[@]} -gt 0 ] || setups=(/opt/ros/humble)
for s in "${setups[@]}"; do
  [ -f "$s/setup.bash" ] || { echo "no setup.bash in $s (a ROS 2 Humble install folder)"; exit 2; }
done
jobs=${PERCEPTION_JOBS:-3}
ws=${CHECK_ROS2_WS:-/tmp/check-ros2-ws/$(printf %s "$root" | md5sum | cut -c1-8)}
# One domain of our own, so that nodes of other runs on this host stay apart.
export ROS_DOMAIN_ID=${ROS_DOMAIN_ID:-$((100 + $$ % 100))}
export ROS_LOCALHOST_ONLY=1
export OPENCV_IO_MAX_IMAGE_PIXELS=16000000
logs=$(mktemp -d /tmp/check-ros2.XXXXXX)
failures=0
node_pid=""
humble_prefix=$ws/install/quorvane_arm_perception
humble_build=$ws/build/quorvane_arm_perception

pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
stop_node() {
  [ -n "$node_pid" ] && kill -0 "$node_pid" 2>/dev/null && kill -INT "$node_pid" 2>/dev/null
  [ -n "$node_pid" ] && wait "$node_pid" 2>/dev/null
  node_pid=""
}
# The ros2 daemon serves `ros2 node list`; it is this run's, on its domain.
finish() {
  stop_node
  on humble ros2 daemon stop >/dev/null 2>&1
}
trap finish EXIT

source_humble() {
  local s
  set +u  # the setup scripts read unset variables
  for s in "${setups[@]}"; do
    # shellcheck disable=SC1091
    source "$s/setup.bash"
  done
  set -u
}

# The README's workspace: the checkout and its three interface packages in
# src/, built by colcon in a subshell, so that Humble stays out of the layer's
# environment.
build_humble() {
  (
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin  # Debian's python3, with empy and lark for rosidl
    source_humble
    command -v ros2 >/dev/null || { echo "no ros2 command line in ${setups[*]} (build-python.sh)"; exit 1; }
    mkdir -p "$ws/src"
    ln -sfn "$root" "$ws/src/quorvane_arm_perception"
    for p in "$root"/interfaces/quorvane_*/; do ln -sfn "${p%/}" "$ws/src/$(basename "$p")"; done
    cd "$ws" && MAKEFLAGS=-j$jobs CCACHE_BASEDIR=$ws CCACHE_NOHASHDIR=true \
      colcon build --packages-up-to quorvane_arm_perception --event-handlers console_cohesion- \
      --cmake-args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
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

# The environment of one side: the Humble setups and the workspace, or ours alone.
setup_lines=""
for s in "${setups[@]}"; do setup_lines+="source '$s/setup.bash' && "; done
humble_env=(env -i HOME="$HOME" PATH=/usr/sbin:/usr/bin:/sbin:/bin ROS_DOMAIN_ID="$ROS_DOMAIN_ID"
  ROS_LOCALHOST_ONLY=1 OPENCV_IO_MAX_IMAGE_PIXELS=$OPENCV_IO_MAX_IMAGE_PIXELS
  bash -c "${setup_lines}source '$ws/install/setup.bash' && exec \"\$@\"" humble)
layer_env=(env -i HOME="$HOME" PATH=/usr/sbin:/usr/bin:/sbin:/bin ROS_DOMAIN_ID="$ROS_DOMAIN_ID"
  ROS_LOCALHOST_ONLY=1 OPENCV_IO_MAX_IMAGE_PIXELS=$OPENCV_IO_MAX_IMAGE_PIXELS
  AMENT_PREFIX_PATH="$root/install")
# The layer's programs where a user's shell has Humble sourced, as before
# `bash scripts/run.sh`: Humble's lib folders on LD_LIBRARY_PATH.
sourced_env=(env -i HOME="$HOME" PATH=/usr/sbin:/usr/bin:/sbin:/bin ROS_DOMAIN_ID="$ROS_DOMAIN_ID"
  ROS_LOCALHOST_ONLY=1 OPENCV_IO_MAX_IMAGE_PIXELS=$OPENCV_IO_MAX_IMAGE_PIXELS
  bash -c "${setup_lines}export AMENT_PREFIX_PATH=\"$root/install:\$AMENT_PREFIX_PATH\" && exec \"\$@\"" sourced)
on() {
  local side=$1
  shift
  case $side in
    humble) "${humble_env[@]}" "$@" ;;
    sourced) "${sourced_env[@]}" "$@" ;;
    *) "${layer_env[@]}" "$@" ;;
  esac
}

# The install prefix of one side's programs: the workspace's for humble, the
# layer's install/ for layer and sourced.
side_prefix() {
  if [ "$1" = humble ]; then echo "$humble_prefix"; else echo "$root/install"; fi
}

# Starts perception_main of one side (humble, layer or sourced) as
# scripts/run.sh does (a plain command in the background, so that $! is the
# node itself); further arguments are ROS arguments after the parameter file.
start_node() {
  local side=$1 prefix
  shift
  prefix=$(side_prefix "$side")
  local args=(--ros-args --params-file "$prefix/share/quorvane_arm_perception/config/perception_params.yaml" "$@")
  case $side in
    humble) "${humble_env[@]}" "$prefix/bin/perception_main" "${args[@]}" >"$logs/node-$side.log" 2>&1 & ;;
    sourced) "${sourced_env[@]}" "$prefix/bin/perception_main" "${args[@]}" >"$logs/node-$side.log" 2>&1 & ;;
    *) "${layer_env[@]}" "$prefix/bin/perception_main" "${args[@]}" >"$logs/node-$side.log" 2>&1 & ;;
  esac
  node_pid=$!
}

# True once `ros2 node list` names the node (at most `tries` lists).
node_listed() {
  local name=$1 tries=$2
  for _ in $(seq "$tries"); do
    on humble ros2 node list 2>/dev/null | grep -qx "$name" && return 0
    sleep 0.5
  done
  return 1
}

# The ros2 command line against the running Humble-built node.
check_ros2_cli() {
  local what="ros2 ->" out type
  out=$(on humble ros2 pkg list 2>&1)
  local missing=""
  for p in quorvane_arm_perception quorvane_arm_perception_srvs quorvane_nuvexia_sys_msgs quorvane_protocol; do
    grep -qx "$p" <<<"$out" || missing+=" $p"
  done
  if [ -z "$missing" ]; then pass "$what ros2 pkg list holds the node's four packages"; else fail "$what ros2 pkg list lacks$missing"; fi
  out=$(on humble ros2 pkg executables quorvane_arm_perception 2>&1)
  if grep -qx "quorvane_arm_perception perception_main" <<<"$out"; then pass "$what ros2 pkg executables: perception_main"; else fail "$what ros2 pkg executables: $out"; fi

  out=$(on humble ros2 interface list 2>&1)
  local rc=$? listed=0 types=(quorvane_arm_perception_srvs/srv/ArmPerceptionCommon
    quorvane_nuvexia_sys_msgs/msg/Monitor quorvane_protocol/msg/ExceptionHandle
    quorvane_protocol/srv/ArmPosErrorCorrect)
  for type in "${types[@]}"; do grep -qx "    $type" <<<"$out" && listed=$((listed + 1)); done
  if [ $rc -eq 0 ] && [ $listed -eq ${#types[@]} ] && ! grep -q Traceback <<<"$out" &&
    grep -qx "    std_msgs/msg/String" <<<"$out"; then
    pass "$what ros2 interface list: the node's ${#types[@]} types among $(grep -c '^    ' <<<"$out") interfaces"
  else
    fail "$what ros2 interface list (status $rc, $listed of ${#types[@]} node types): $(tail -3 <<<"$out")"
  fi
  for type in "${types[@]}"; do
    local field
    case $type in
      */ArmPerceptionCommon) field="string response" ;;
      */Monitor) field="string node_name" ;;
      */ExceptionHandle) field="int32 error_code" ;;
      */ArmPosErrorCorrect) field="float32[] x" ;;
    esac
    out=$(on humble ros2 interface show "$type" 2>&1)
    rc=$?
    if [ $rc -eq 0 ] && grep -qxF "$field" <<<"$out"; then pass "$what ros2 interface show $type"; else fail "$what ros2 interface show $type: $out"; fi
  done

  out=$(on humble timeout 60 ros2 topic echo --once /heart_beat quorvane_nuvexia_sys_msgs/msg/Monitor 2>&1)
  if grep -q "^node_name: arm_perception_node$" <<<"$out"; then pass "$what ros2 topic echo --once /heart_beat: node_name: arm_perception_node"; else fail "$what ros2 topic echo /heart_beat: $out"; fi

  out=$(on humble timeout 60 ros2 service call /toilet_status_points quorvane_arm_perception_srvs/srv/ArmPerceptionCommon \
    '{request: "req_type: init\ntask_name: open_lid\nuuid: check_ros2_missing"}' 2>&1)
  if grep -q "response=.*success: false" <<<"$out"; then
    pass "$what ros2 service call /toilet_status_points, init of a missing compartment: $(grep -o 'message: [^\\]*' <<<"$out" | head -1)"
  else
    fail "$what ros2 service call /toilet_status_points: $out"
  fi

  local node=/arm_perception_node
  out=$(on humble ros2 param set $node use_toilet_seg true 2>&1)
  if grep -q "^Setting parameter failed: parameter 'use_toilet_seg' cannot be set because it is read-only" <<<"$out" &&
    [ "$(on humble ros2 param get $node use_toilet_seg 2>&1)" = "Boolean value is: False" ]; then
    pass "$what ros2 param set use_toilet_seg true (read at start): $out"
  else
    fail "$what ros2 param set use_toilet_seg: $out"
  fi
  out=$(on humble ros2 param set $node task_mode 3 2>&1)
  if [ "$out" = "Set parameter successful" ] && [ "$(on humble ros2 param get $node task_mode 2>&1)" = "Integer value is: 3" ]; then
    pass "$what ros2 param set task_mode 3: $out"
  else
    fail "$what ros2 param set task_mode 3: $out"
  fi
  for value in -1 9223372036854775807; do
    out=$(on humble ros2 param set $node task_mode $value 2>&1)
    if [ "$out" = "Setting parameter failed: Parameter {task_mode} doesn't comply with integer range." ]; then
      pass "$what ros2 param set task_mode $value: $out"
    else
      fail "$what ros2 param set task_mode $value: $out"
    fi
  done
  on humble ros2 param set $node task_mode 0 >/dev/null 2>&1
  out=$(on humble ros2 param describe $node task_mode use_toilet_seg 2>&1)
  if grep -q "Min value: 0" <<<"$out" && grep -q "Max value: 2147483647" <<<"$out" &&
    grep -q "Read only: true" <<<"$out" && [ "$(grep -c "^  Description: ." <<<"$out")" = 2 ]; then
    pass "$what ros2 param describe: task_mode 0..2147483647, use_toilet_seg read-only, both described"
  else
    fail "$what ros2 param describe: $out"
  fi
}

# The checks of one ros_cli (side) against the running node.
check_node() {
  local cli_side=$1 node_side=$2 cli out
  [ "$cli_side" = humble ] && cli=$humble_prefix/bin/ros_cli || cli=$root/install/bin/ros_cli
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
# random requests may have set task_mode to any integer of its range).
node_answers() {
  kill -0 "$node_pid" 2>/dev/null &&
    on humble "$humble_prefix/bin/ros_cli" param get /arm_perception_node task_mode \
      --timeout 30 2>&1 | grep -q "^Integer value is: "
}

# Requests that rclcpp's own parameter services let escape as an exception
# (ending the process on Humble), then seeded random ones, to the running node.
check_hostile_parameters() {
  local side=$1 probe=$humble_build/tools/parameter_probe out rc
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

# A task played by lidar_scene_player to perception_main, both of one side
# (humble: the workspace's build tree; layer or sourced: install/). The
# player writes the task folder and the arm, waits for the service and plays;
# the node starts with the player's folder and the standard lidar mount.
# Further arguments go to the player; `summary` is the line it must end with.
play_task() {
  local side=$1 summary_wanted=$2 what=$3
  shift 3
  local player scene=$logs/scene-$side n=arm_perception_node: waited=0
  if [ "$side" = humble ]; then player=$humble_build/tools/lidar_scene_player; else player=$root/install/bin/lidar_scene_player; fi
  rm -rf "$scene"
  on "$side" "$player" "$scene" --call --rate 20 "$@" >"$logs/player-$side.log" 2>&1 &
  local player_pid=$!
  while [ ! -f "$scene/arm.urdf" ] && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  start_node "$side" -p "${n}urdf_path:=$scene/arm.urdf" -p "${n}toilet_info_root_path:=$scene/data" \
    -p "${n}lidar_in_footprint_xyz:=[0.15, 0.0, 1.25]" -p "${n}lidar_in_footprint_wxyz:=[0.0, 0.0, 0.0, 1.0]" \
    -p "${n}end_to_flange_T:=[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]"
  wait "$player_pid"
  local rc=$? summary
  summary=$(grep "^task " "$logs/player-$side.log" | tail -1)
  if [ $rc -eq 0 ] && grep -q "$summary_wanted" <<<"$summary" && kill -0 "$node_pid" 2>/dev/null; then
    pass "$what $summary; node alive"
  else
    fail "$what player status $rc: ${summary:-no summary}, node $(kill -0 "$node_pid" 2>/dev/null && echo alive || echo gone); see $logs/player-$side.log"
    return 1
  fi
}

# A task played to the Humble-built node with every third cloud lying about
# its size (rows of 256 MiB or 1 GiB over 16 bytes of data).
check_lying_clouds() {
  play_task humble ", 0 failure answers, [1-9][0-9]* refused-cloud answers" \
    "humble perception_main, a task with lying clouds:" \
    --task close_circle --drop-every 3 --lie-when-dropped &&
    grep -o 'point cloud refused: [^"]*' "$logs/player-humble.log" | sort -u | sed 's/^/    /'
  stop_node
}

# The layer's programs in a shell where Humble is sourced: the loader finds
# Humble's lib folders first (LD_LIBRARY_PATH), so none of the layer's
# libraries may carry a name of Humble's.
check_layer_with_humble_sourced() {
  local what="layer programs with Humble sourced:" program out from_humble s
  for program in perception_main ros_cli lidar_scene_player; do
    out=$(on sourced ldd "$root/install/bin/$program" 2>&1)
    from_humble=""
    for s in "${setups[@]}"; do from_humble+=$(grep -F " $s/" <<<"$out" | awk '{print $1}' | tr '\n' ' '); done
    if grep -q "not found" <<<"$out"; then
      fail "$what $program misses libraries: $(grep "not found" <<<"$out" | tr -s ' \t' ' ')"
    elif grep -qE "^(librcl|librmw|libtf2|libcv_bridge|libmessage_filters)" <<<"$(tr ' ' '\n' <<<"$from_humble")"; then
      fail "$what $program loads Humble's client libraries: $from_humble"
    else
      pass "$what $program loads the layer's own client library ($(grep -o 'libros2_layer_rclcpp[^ ]*' <<<"$out" | head -1))${from_humble:+; from Humble: $from_humble}"
    fi
  done
  start_node sourced
  out=$(on sourced "$root/install/bin/ros_cli" echo /heart_beat quorvane_nuvexia_sys_msgs/msg/Monitor \
    --count 2 --timeout 60 2>&1)
  if [ "$(grep -c 'node_name: "arm_perception_node"' <<<"$out")" -ge 2 ] && kill -0 "$node_pid" 2>/dev/null; then
    pass "$what perception_main started, ros_cli heard 2 heartbeats"
  else
    fail "$what heartbeat: $(tail -3 <<<"$out"); node log: $(tail -3 "$logs/node-sourced.log")"
  fi
  out=$(on sourced "$root/install/bin/ros_cli" param set /arm_perception_node task_mode 1 --timeout 30 2>&1)
  if [ "$out" = "Set parameter successful" ]; then pass "$what ros_cli param set task_mode 1: $out"; else fail "$what ros_cli param set: $out"; fi
  check_sigint sourced
  play_task sourced ", 0 failure answers, 0 dropped-cloud answers" \
    "$what lidar_scene_player, a task played to perception_main:" --task open_lid
  stop_node
}

# Ctrl-C: the node leaves `ros2 node list` (the daemon, a long-lived peer,
# has seen it) within 2 s and exits with status 2.
check_sigint() {
  local side=$1 status waited=0 start gone="" elapsed
  if ! node_listed /arm_perception_node 60; then
    fail "$side perception_main never appeared in ros2 node list"
  fi
  start=$(date +%s%N)
  kill -INT "$node_pid"
  while [ -z "$gone" ] && [ $(($(date +%s%N) - start)) -lt 2000000000 ]; do
    on humble ros2 node list 2>/dev/null | grep -qx /arm_perception_node || gone=$(date +%s%N)
  done
  while kill -0 "$node_pid" 2>/dev/null && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$node_pid" 2>/dev/null; then
    fail "$side perception_main still running 30 s after SIGINT"
    kill -KILL "$node_pid"
    node_pid=""
    return
  fi
  wait "$node_pid"; status=$?
  node_pid=""
  if [ -n "$gone" ] && [ $status -eq 2 ]; then
    elapsed=$(( (gone - start) / 1000000 ))
    pass "$side perception_main on SIGINT: gone from ros2 node list after at most $elapsed ms, status $status"
  else
    fail "$side perception_main on SIGINT: ${gone:+left the graph, }${gone:-still in ros2 node list 2 s after SIGINT, }status $status"
  fi
}

# The shipped parameter file applies in another namespace too.
check_namespace() {
  local what="humble perception_main in namespace /robot1:"
  start_node humble -r __ns:=/robot1
  if node_listed /robot1/arm_perception_node 60 && kill -0 "$node_pid" 2>/dev/null; then
    pass "$what started with the shipped parameter file, listed as /robot1/arm_perception_node"
  else
    fail "$what $(tail -3 "$logs/node-humble.log")"
  fi
  stop_node
}

echo "== building on ROS 2 Humble (${setups[*]}) in $ws and on the client layer; logs in $logs"
build_humble >"$logs/build-humble.log" 2>&1 || { echo "FAIL Humble build, see $logs/build-humble.log"; tail -20 "$logs/build-humble.log"; exit 1; }
grep "^Summary:" "$logs/build-humble.log"
build_layer >"$logs/build-layer.log" 2>&1 || { echo "FAIL layer build, see $logs/build-layer.log"; tail -20 "$logs/build-layer.log"; exit 1; }
echo "== perception_main built on Humble links:"
on humble ldd "$humble_prefix/bin/perception_main" | grep -E "librclcpp|librcl\.|librmw_implementation|libtf2_ros|libcv_bridge|libquorvane_" | sed 's/ (0x.*//'
on humble ros2 daemon start >/dev/null 2>&1

for pair in "humble humble" "humble layer" "layer humble"; do
  read -r cli_side node_side <<<"$pair"
  echo "== $cli_side ros_cli against $node_side perception_main (domain $ROS_DOMAIN_ID)"
  start_node "$node_side"
  check_node "$cli_side" "$node_side"
  if [ "$pair" = "humble humble" ]; then
    echo "== the ros2 command line against humble perception_main"
    check_ros2_cli
    check_hostile_parameters "$node_side"
  fi
  if [ "$pair" = "layer humble" ]; then stop_node; else check_sigint "$node_side"; fi
done
echo "== humble perception_main renamed into a namespace"
check_namespace
echo "== lidar_scene_player against humble perception_main, lying clouds (domain $ROS_DOMAIN_ID)"
check_lying_clouds
echo "== the layer's perception_main, ros_cli and lidar_scene_player with Humble sourced (domain $ROS_DOMAIN_ID)"
check_layer_with_humble_sourced

if [ $failures -eq 0 ]; then echo "== all checks passed"; else echo "== $failures check(s) failed; node logs in $logs"; fi
[ $failures -eq 0 ]
