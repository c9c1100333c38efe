#!/usr/bin/env bash
# check-source-sums.sh <record> <folder>: every source archive (*.tar.*) in
# <folder> must have its SHA-256 recorded in <record> (lines
# "sha256 <sum> <file name>") and match it, and every recorded archive must
# be there. Says which one does not.
set -euo pipefail
record=$1 folder=$2
status=0
shopt -s nullglob
for archive in "$folder"/*.tar.*; do
  name=${archive##*/}
  expected=$(awk -v name="$name" '$1 == "sha256" && $3 == name { print $2 }' "$record")
  if [ -z "$expected" ]; then
    echo "$name: no SHA-256 recorded in $record (check the source, then record it)"
    status=1
    continue
  fi
  actual=$(sha256sum "$archive" | cut -d' ' -f1)
  if [ "$actual" != "$expected" ]; then
    echo "$name: SHA-256 $actual, but $expected is recorded in $record"
    status=1
  fi
done
# The version's recorded archives must all be there: the record is the pin.
while read -r kind _ name; do
  [ "$kind" = sha256 ] || continue
  [ -e "$folder/$name" ] || { echo "$name (recorded in $record) was not downloaded"; status=1; }
done <"$record"
exit $status
