#!/usr/bin/env bash
# build.sh <build-dir> [extra cmake args...]: configures and builds everything,
# or with VEX_BUILD_TARGET set only that target (scripts/run.sh: vex_main_job).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=$(nproc)
# A build folder of another user's making (root's, after a first
# `sudo bash scripts/run.sh`) cannot be configured into: say so and how to
# go on, rather than leave it to CMake's failure to write its cache.
if [ -e "$dir" ] && ! { [ -w "$dir" ] && [ -x "$dir" ]; }; then
  user=$(id -un 2>/dev/null) || user="user $(id -u)"
  owner=$(stat -c %U "$dir" 2>/dev/null) || owner="another user"
  echo "build.sh: $user cannot write to $dir (it belongs to $owner): build as $owner, or give it to" \
       "$user (chown -R), or remove it as $owner (the next build makes it anew)" >&2
  exit 1
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
if [ -n "${VEX_BUILD_TARGET:-}" ]; then
  cmake --build "$dir" -j "$jobs" --target "$VEX_BUILD_TARGET"
else
  cmake --build "$dir" -j "$jobs"
fi
