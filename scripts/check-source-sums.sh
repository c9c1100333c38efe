#!/usr/bin/env bash
# check-source-sums.sh <record> <folder>: the upstream archives in <folder>
# must be the ones recorded in <record> (lines "sha256 <sum> <file name>"):
# each recorded archive must be there and match its SHA-256, and every
# archive but Debian's own (*.debian.tar.*, which changes with each revision
# and which apt and the .dsc vouch for) must be recorded. Says which one is
# not.
set -euo pipefail
record=$1 folder=$2
status=0
shopt -s nullglob
[ -r "$record" ] || { echo "the record $record cannot be read"; exit 1; }
recorded=$(awk '$1 == "sha256" { print $3 }' "$record")
for archive in "$folder"/*.tar.*; do
  name=${archive##*/}
  case $name in *.debian.tar.*) continue ;; esac
  if ! grep -qxF "$name" <<<"$recorded"; then
    echo "$name: no SHA-256 recorded in $record (check the source, then record it)"
    status=1
  fi
done
while read -r kind expected name; do
  [ "$kind" = sha256 ] || continue
  if [ ! -e "$folder/$name" ]; then
    echo "$name (recorded in $record) was not downloaded"
    status=1
  elif ! line=$(sha256sum "$folder/$name" 2>&1); then
    echo "$name cannot be read: ${line#sha256sum: }"
    status=1
  elif [ "${line%% *}" != "$expected" ]; then
    echo "$name: SHA-256 ${line%% *}, but $expected is recorded in $record"
    status=1
  fi
done <"$record"
exit $status
