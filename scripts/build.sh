#!/usr/bin/env bash
# Configures (once) and builds the tree in ${BUILD_DIR:-build}.
# Arguments: target names (e.g. `scripts/build.sh utils_tests vkpprinter`), or
# options for `cmake --build` when the first one begins with "-".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
type=${BUILD_TYPE:-Release}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type"
fi
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  cmake --build "$build" -j"$(nproc)" --target "$@"
else
  cmake --build "$build" -j"$(nproc)" "$@"
fi
