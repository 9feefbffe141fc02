#!/usr/bin/env bash
# Installs every Debian package the perception node needs to build, run and test.
# Safe to run again; needs root (or sudo) on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  build-essential cmake ninja-build ccache clang-format pkg-config git python3 lld
  libfastrtps-dev libfastcdr-dev
  libopencv-dev libopencv-contrib-dev libjpeg-dev libwebp-dev
  libpcl-dev
  libeigen3-dev libceres-dev
  libyaml-cpp-dev libjsoncpp-dev
  libspdlog-dev libfmt-dev libsystemd-dev
  liburdfdom-dev liborocos-kdl-dev libassimp-dev
  libament-index-cpp-dev
  libcurl4-openssl-dev libssl-dev libprotobuf-dev protobuf-compiler
  libgtest-dev libgmock-dev googletest libbenchmark-dev zlib1g-dev
  libseccomp-dev
  python3-onnx python3-numpy
  iproute2 gdb
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
