#!/usr/bin/env bash
# Installs every package Velmora builds, tests and benchmarks with (Debian 12), then
# configures and builds. Idempotent: packages already present are left alone.
#   scripts/setup.sh [build-dir] [build-type]
# VELMORA_CMAKE_ARGS adds configure options; VELMORA_BUILD_TARGETS limits the build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
type=${2:-RelWithDebInfo}

packages=(
  build-essential cmake pkg-config git zlib1g-dev
  libboost-dev libcrypto++-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libtiff-dev libtiff-tools libopenexr-dev
  pocl-opencl-icd ocl-icd-opencl-dev opencl-c-headers clinfo
  libcairo2-dev fonts-dejavu-core
  libcurl4-openssl-dev libexpat1-dev libarchive-dev libssl-dev curl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libopencolorio-dev opencolorio-tools
  ffmpeg clang
  libgtkmm-3.0-dev xvfb xdotool imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Second colour oracle for curves OpenColorIO lacks (tests only; optional).
venv="$build/pyoracle"
main_venv="$here/build/pyoracle"
if [ "$venv" != "$main_venv" ] && [ ! -e "$venv" ] && "$main_venv/bin/python" -c 'import colour' 2>/dev/null; then
  mkdir -p "$build"
  ln -s "$main_venv" "$venv"  # the main build's, shared
fi
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import colour' 2>/dev/null; then
  if python3 -m venv "$venv" 2>/dev/null; then
    "$venv/bin/pip" install -q colour-science numpy || echo "setup: python colour oracle not installed; those tests skip"
  fi
fi

export POCL_CACHE_DIR="$build/pocl-cache"
mkdir -p "$POCL_CACHE_DIR"
selected=$(echo ${VELMORA_BUILD_TARGETS:-} | tr ' ' ';')
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DVELMORA_SELECTED_TARGETS="$selected" ${VELMORA_CMAKE_ARGS:-}
targets=()
[ -z "$selected" ] || targets=(--target velmora_selected)
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
