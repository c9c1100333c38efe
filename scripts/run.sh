#!/usr/bin/env bash
# Installs what is needed, builds the model units, their packages and vexsim
# (no test program: scripts/test.sh builds those), and simulates every unit
# with its default experiment; results are written as CSV files under out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The results folder of another user's run (root's, say) cannot take this
# run's results: say so before the build, not after it.
out=$root/out
if [ -e "$out" ] && ! { [ -w "$out" ] && [ -x "$out" ]; }; then
  user=$(id -un 2>/dev/null) || user="user $(id -u)"
  owner=$(stat -c %U "$out" 2>/dev/null) || owner="another user"
  echo "run.sh: $user cannot write to $out (it belongs to $owner): run as $owner, or give it to" \
       "$user (chown -R), or remove it as $owner (the next run makes it anew)" >&2
  exit 1
fi
bash "$root/scripts/install-deps.sh" main
VEX_BUILD_TARGET=vex_main_job bash "$root/scripts/build.sh" "$root/build"
mkdir -p "$out"
shopt -s nullglob
for fmu in "$root"/build/fmus/*.fmu; do
  name=$(basename "$fmu" .fmu)
  "$root/build/tools/vexsim/vexsim" --output-file "$root/out/$name.csv" "$fmu"
  echo "$name: $(($(wc -l < "$root/out/$name.csv") - 1)) rows in out/$name.csv"
done
