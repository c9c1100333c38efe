#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the fuzz targets with clang (libFuzzer, ASan and
# UBSan) in build-fuzz/ and runs each for the given time (default 15 s).
# Seeds come from fuzz/corpus/<target>/ when present; new inputs go to a
# temporary folder, so the checkout is not written. Targets run side by side,
# one per core. A finding makes the script end with a non-zero status once
# every target has run, and leaves the crashing input in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
shopt -s nullglob
# Each target runs on one core: as many run at once as there are cores, so
# each still has its whole time on a core of its own.
jobs=$(nproc)
run_target() {
  local target=$1 name work seeds=()
  name=$(basename "$target")
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzz: $name for $seconds s"
  if (cd "$dir" && "$target" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="$dir/$name-" "$work" "${seeds[@]}" >"$dir/$name.log" 2>&1); then
    rm -rf "$work"
  else
    rm -rf "$work"
    tail -n 40 "$dir/$name.log"
    echo "fuzz: $name found a failing input"
    return 1
  fi
}
count=0
failed=0
running=0
for target in "$dir"/fuzz/*_fuzz; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
  count=$((count + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: $count targets ran without a finding"
