#!/usr/bin/env bash
# build.sh <build-dir> [extra cmake args...]: configures and builds everything,
# or with VEX_BUILD_TARGET set only that target (scripts/run.sh: vex_main_job).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=$(nproc)
source "$root/scripts/writable-folder.sh"
require_writable_folder build.sh "$dir" build build
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
if [ -n "${VEX_BUILD_TARGET:-}" ]; then
  cmake --build "$dir" -j "$jobs" --target "$VEX_BUILD_TARGET"
else
  cmake --build "$dir" -j "$jobs"
fi
