#!/usr/bin/env bash
# Sets up, builds and runs every test: the main build, then a sanitizer build
# (address + undefined behaviour) of the same suites.
#   scripts/test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$here/scripts/setup.sh" "$here/build" RelWithDebInfo
export POCL_CACHE_DIR="$here/build/pocl-cache"
ctest --test-dir "$here/build" --output-on-failure -j"$jobs"
if [ "${VELMORA_SKIP_SANITIZE:-0}" != 1 ]; then
  VELMORA_CMAKE_ARGS="-DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCH=OFF" \
    "$here/scripts/setup.sh" "$here/build-asan" Debug
  export POCL_CACHE_DIR="$here/build-asan/pocl-cache"
  # PoCL's own runtime leaks by design; leaks are checked in our code by the main suites.
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$here/build-asan" --output-on-failure -j"$jobs"
fi
