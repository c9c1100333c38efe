#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the fuzz targets with clang (libFuzzer, ASan and
# UBSan) in build-fuzz/ and runs each for the given time (default 15 s).
# Seeds come from fuzz/corpus/<target>/ when present; new inputs go to a
# temporary folder, so the checkout is not written. A finding stops the
# script with a non-zero status and leaves the crashing input in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
shopt -s nullglob
count=0
for target in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzz: $name for $seconds s"
  (cd "$dir" && "$target" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="$dir/$name-" "$work" "${seeds[@]}" >"$dir/$name.log" 2>&1) || {
    tail -n 40 "$dir/$name.log"; rm -rf "$work"; echo "fuzz: $name found a failing input"; exit 1; }
  rm -rf "$work"
  count=$((count + 1))
done
echo "fuzz: $count targets ran without a finding"
