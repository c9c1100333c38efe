#!/usr/bin/env bash
# Installs what is needed, builds the model units, their packages and vexsim
# (no test program: scripts/test.sh builds those), and simulates every unit
# with its default experiment; results are written as CSV files under out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/out
source "$root/scripts/writable-folder.sh"
require_writable_folder run.sh "$out" run run
bash "$root/scripts/install-deps.sh" main
VEX_BUILD_TARGET=vex_main_job bash "$root/scripts/build.sh" "$root/build"
mkdir -p "$out"
shopt -s nullglob
for fmu in "$root"/build/fmus/*.fmu; do
  name=$(basename "$fmu" .fmu)
  "$root/build/tools/vexsim/vexsim" --output-file "$root/out/$name.csv" "$fmu"
  echo "$name: $(($(wc -l < "$root/out/$name.csv") - 1)) rows in out/$name.csv"
done
