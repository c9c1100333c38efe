#!/usr/bin/env bash
# Installs what is needed, builds, and runs all tests: once in an ordinary
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer; then
# the multi-threaded tests (label "threads") once more under ThreadSanitizer,
# in a build of only what they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The ThreadSanitizer build folder is named before the long builds and runs
# ahead of it (build.sh names the others).
tsan_dir="$root/build-tsan"
source "$root/scripts/writable-folder.sh"
require_writable_folder test.sh "$tsan_dir" test run
bash "$root/scripts/install-deps.sh" all
jobs=$(nproc)

bash "$root/scripts/build.sh" "$root/build" -DVEX_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

bash "$root/scripts/build.sh" "$root/build-sanitize" -DVEX_SANITIZE=ON -DVEX_TESTS=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizer build has neither the benchmarks nor the set-up's tests
# (label "scripts", shell scripts that are the same in every build): the
# ordinary run has them. The walks over every parameter of the descriptions
# (label "parameter-walk", half of the ordinary run's time) check values
# through the calls that the other tests of their program make under the
# sanitizers too: the ordinary run has them as well.
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs" -LE 'bench-smoke|scripts|parameter-walk')

# ThreadSanitizer needs a fixed memory layout; on kernels with more address
# randomisation than it supports (vm.mmap_rnd_bits above 28 or so) its
# programs die at start with "unexpected memory mapping". A small probe shows
# whether that happens here, and if so everything below runs with address
# randomisation switched off for this process tree (setarch -R), which the
# test programs and the units they load inherit.
# The programs that hold the tests labelled "threads" (the units and modules
# they load come with them as dependencies).
tsan_targets=(threads_tests support_tests driver_tests modelica_thread_tests files_tests tables_tests vantrel_tests)
mkdir -p "$tsan_dir"
printf 'int main() { return 0; }\n' > "$tsan_dir/tsan_probe.cpp"
g++ -fsanitize=thread "$tsan_dir/tsan_probe.cpp" -o "$tsan_dir/tsan_probe"
tsan_run=()
if ! "$tsan_dir/tsan_probe" >/dev/null 2>&1; then
  tsan_run=(setarch "$(uname -m)" -R)
  if ! "${tsan_run[@]}" "$tsan_dir/tsan_probe" >/dev/null 2>&1; then
    echo "ThreadSanitizer programs cannot run on this machine, not even with setarch -R;" >&2
    echo "try: sudo sysctl vm.mmap_rnd_bits=28" >&2
    exit 1
  fi
fi
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S "$root" -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_TSAN=ON -DVEX_TESTS=ON
# Test discovery runs the test programs while building, so the build needs
# the same settings as the run.
"${tsan_run[@]}" cmake --build "$tsan_dir" -j "$jobs" --target "${tsan_targets[@]}"
(cd "$tsan_dir" && "${tsan_run[@]}" ctest --output-on-failure -j "$jobs" -L threads)

# Coverage-guided fuzzing of the input readers for a bounded time.
bash "$root/scripts/fuzz.sh" "${VEX_FUZZ_SECONDS:-15}"
