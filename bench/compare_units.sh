#!/usr/bin/env bash
# Measures two builds' units side by side on this machine, with one bench
# binary, so that a change to the units' per-call paths or memory is judged
# against its base under the same load:
#  1. Korbisan2's image calls after the example day on three heaps
#     (image_heaps_bench): each build in turn, PAIRS times, the medians of the
#     pairs printed side by side with their ratio, page faults beside them;
#  2. Korbisan2 over 600 s stepped every 1 ms and every 1 s
#     (delay_memory_bench): the input held over each step as a master holds
#     it, and ramped over it (its slopes given); the fine held run's peak
#     resident size once more under /usr/bin/time -v;
#  3. instructions counted by Valgrind (callgrind): Korbisan2's example day
#     through each build's vexsim in Co-Simulation and in Model Exchange, and
#     Vantrel 0..50 s every 1 ms in Co-Simulation (50,000 steps);
#  4. instructions per image call (callgrind, each function's inclusive
#     count over the bench's calls on the default heap, after a run to
#     3,600 s): an image written, A's own image restored, the images of two
#     runs restored in turn. Timings swing with the machine's load; these
#     do not.
#
# usage: bench/compare_units.sh [--quick] [--no-callgrind] [--pairs N] BASE_BUILD NEW_BUILD
#
# BASE_BUILD and NEW_BUILD are Release build trees of the two versions, each
# with its units' packages (fmus/) and vexsim built:
#   cmake --build DIR -j4 --target Korbisan2_fmu Vantrel_fmu vexsim
# The benches are taken from BENCH_BUILD (default NEW_BUILD), which needs
#   cmake --build DIR -j4 --target image_heaps_bench delay_memory_bench
# --quick shortens everything (a check of the script, not figures). The
# raw outputs stay in OUT (default a new folder under /tmp), named in the
# last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

quick=0 callgrind=1 pairs=2
while [[ $# -gt 2 ]]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --no-callgrind) callgrind=0; shift ;;
    --pairs) pairs="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [[ $# -ne 2 ]]; then
  sed -n '/^# usage/,/^# last line/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
base=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
bench=$(cd "${BENCH_BUILD:-$new}" && pwd)
out=${OUT:-$(mktemp -d /tmp/compare_units.XXXXXX)}
mkdir -p "$out"
# Both builds are run through links of the same length, and every file a
# program is given is named alike (A for the base, B for the new build): a
# program's instruction count moves with the length of its arguments (the
# stack's alignment), by 0.04 % over Vantrel's 50,000 rows where the two
# build folders' names differ in length.
ln -sfn "$base" "$out/A"
ln -sfn "$new" "$out/B"
dir_of() { if [[ $1 == base ]]; then echo "$out/A"; else echo "$out/B"; fi; }
tag_of() { if [[ $1 == base ]]; then echo A; else echo B; fi; }
day="$root/data/outdoor_temperature_day1_60s.csv"

for f in "$bench/bench/korbisan2/image_heaps_bench" "$bench/bench/korbisan2/delay_memory_bench" \
         "$base/fmus/Korbisan2" "$new/fmus/Korbisan2" "$base/fmus/Vantrel.fmu" "$new/fmus/Vantrel.fmu" \
         "$base/tools/vexsim/vexsim" "$new/tools/vexsim/vexsim"; do
  [[ -e "$f" ]] || { echo "compare_units.sh: $f is missing (see the usage in $0)" >&2; exit 1; }
done

if [[ $quick == 1 ]]; then
  image_args=(--at 3600 --calls 10 --iterations 1)
  memory_args=(--stop-time 30 --fine-step 0.01)
  day_stop=3600 vantrel_stop=2 pairs=1
else
  image_args=(--calls 200 --iterations 3)
  memory_args=()
  day_stop=86400 vantrel_stop=50
fi

echo "base: $base"
echo "new:  $new"
echo "benches of $bench"
echo

# 1. Image calls, the builds in turn.
for ((p = 1; p <= pairs; ++p)); do
  for which in base new; do
    dir=$(dir_of $which) tag=$(tag_of $which)
    "$bench/bench/korbisan2/image_heaps_bench" --unit "$dir/fmus/Korbisan2" --day-input "$day" "${image_args[@]}" \
      --tsv "$out/image-$tag-$p.tsv" > "$out/image-$tag-$p.txt"
  done
done
echo "== Image calls after the example day: median us, median (mean) minor page faults per call; medians of $pairs pair(s)"
python3 - "$out" "$pairs" <<'PY'
import statistics, sys
out, pairs = sys.argv[1], int(sys.argv[2])
rows, order = {}, []
for which, tag in (("base", "A"), ("new", "B")):
    for p in range(1, pairs + 1):
        for line in open(f"{out}/image-{tag}-{p}.tsv"):
            name, heap, us, faults, mean = line.rstrip("\n").split("\t")
            key = (name, heap)
            if key not in order:
                order.append(key)
            rows.setdefault(key, {}).setdefault(which, []).append((float(us), float(faults), float(mean)))
def med(values, i):
    return statistics.median(v[i] for v in values)
print(f"{'figure':<54} {'heap':<8} {'base us':>10} {'new us':>10} {'new/base':>8}   {'faults base':>14} {'faults new':>14}")
for key in order:
    b, n = rows[key].get("base"), rows[key].get("new")
    if not b or not n:
        continue
    if key[1] == "-":
        print(f"{key[0]:<54} {'':<8} {med(b, 0):>10.0f} {med(n, 0):>10.0f} {med(n, 0) / med(b, 0):>8.3f}")
        continue
    bu, nu = med(b, 0), med(n, 0)
    ratio = nu / bu if bu > 0 else float("nan")
    bf = f"{med(b, 1):.0f} ({med(b, 2):.1f})"
    nf = f"{med(n, 1):.0f} ({med(n, 2):.1f})"
    print(f"{key[0]:<54} {key[1]:<8} {bu:>10.1f} {nu:>10.1f} {ratio:>8.3f}   {bf:>14} {nf:>14}")
PY
echo

# 2. Delay memory and the moving average, the builds in turn.
for mode in 0 1; do
  name=held; [[ $mode == 1 ]] && name=ramped
  for which in base new; do
    dir=$(dir_of $which) tag=$(tag_of $which)
    echo "== Delay memory, input $name over each step: $which"
    "$bench/bench/korbisan2/delay_memory_bench" --unit "$dir/fmus/Korbisan2" --day-input "$day" --slopes "$mode" \
      "${memory_args[@]}" --tsv "$out/memory-$name-$tag.tsv" | tee "$out/memory-$name-$tag.txt" | tail -n +3
    echo
  done
done
if [[ -x /usr/bin/time ]]; then
  for which in base new; do
    dir=$(dir_of $which) tag=$(tag_of $which)
    /usr/bin/time -v "$bench/bench/korbisan2/delay_memory_bench" --unit "$dir/fmus/Korbisan2" --day-input "$day" \
      "${memory_args[@]}" --only fine > /dev/null 2> "$out/memory-time-$tag.txt"
    echo "the fine held run alone, /usr/bin/time -v, $which: $(grep -E 'Maximum resident' "$out/memory-time-$tag.txt" | sed 's/^[[:space:]]*//'),"\
         "$(grep -E 'Minor' "$out/memory-time-$tag.txt" | sed 's/^[[:space:]]*//')"
  done
  echo
fi

# 3. Instructions, each build with its own vexsim and units.
count() {  # label, then the command; prints callgrind's total
  local label=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out.%p" "$@" > /dev/null 2> "$out/callgrind-$label.txt"
  grep -E 'Collected' "$out/callgrind-$label.txt" | sed -E 's/.*Collected : //'
}
if [[ $callgrind == 1 ]]; then
  echo "== Instructions (callgrind)"
  printf '%-58s %16s %16s %9s\n' run base new new/base
  for run in "Korbisan2 day, Co-Simulation through vexsim:cs" "Korbisan2 day, Model Exchange through vexsim:me" \
             "Vantrel 0..$vantrel_stop s every 1 ms, Co-Simulation:vantrel"; do
    label=${run##*:} title=${run%:*}
    declare -A n=()
    for which in base new; do
      dir=$(dir_of $which) tag=$(tag_of $which)
      if [[ $label == vantrel ]]; then
        n[$which]=$(count "$label-$tag" "$dir/tools/vexsim/vexsim" --interface-type cs --start-time 0 \
          --stop-time "$vantrel_stop" --tolerance 1e-6 --output-interval 0.001 --output-file "$out/vantrel-$tag.csv" \
          "$dir/fmus/Vantrel.fmu")
      else
        n[$which]=$(count "$label-$tag" "$dir/tools/vexsim/vexsim" --interface-type "$label" --stop-time "$day_stop" \
          --output-interval 60 --input-file "$day" --output-file "$out/day-$label-$tag.csv" "$dir/fmus/Korbisan2.fmu")
      fi
    done
    base_n=${n[base]//,/} new_n=${n[new]//,/}
    printf '%-58s %16s %16s %9s\n' "$title" "${n[base]}" "${n[new]}" \
      "$(awk -v a="$base_n" -v b="$new_n" 'BEGIN { printf "%.5f", b / a }')"
    results=("$out/day-$label-A.csv" "$out/day-$label-B.csv")
    [[ $label == vantrel ]] && results=("$out/vantrel-A.csv" "$out/vantrel-B.csv")
    cmp -s "${results[@]}" || echo "  (the two builds' results differ: ${results[*]})"
    unset n
  done
  rm -f "$out"/callgrind.out.*
  echo

  # 4. Instructions per image call. The bench's set-up writes two images
  # (runs A and B), counted with the series' own writes.
  calls=20
  [[ $quick == 1 ]] && calls=4
  echo "== Instructions per image call (callgrind, default heap, at 3,600 s, $calls calls per series)"
  printf '%-58s %16s %16s %9s\n' call base new new/base
  # callgrind_annotate lists only the functions that make up its threshold
  # (99 % of the total) and then annotates their sources: the size call and
  # the own image's set fell below it, and a call site's line in a source
  # could match instead. So every function, and no sources.
  per_call() {  # callgrind output, function, number of calls
    callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$1" 2>/dev/null |
      awk -v f="$2" -v n="$3" '!done && $0 ~ ":" f " " { gsub(",", "", $1); printf "%.0f", $1 / n; done = 1 }'
  }
  declare -A ir=()
  for which in base new; do
    dir=$(dir_of $which) tag=$(tag_of $which)
    for series in write,own two; do
      valgrind --tool=callgrind --callgrind-out-file="$out/image-$tag-$series.callgrind" \
        "$bench/bench/korbisan2/image_heaps_bench" --unit "$dir/fmus/Korbisan2" --day-input "$day" --at 3600 \
        --calls "$calls" --iterations 1 --heaps default --series "$series" > /dev/null 2> "$out/image-$tag-$series.err"
    done
    f="$out/image-$tag-write,own.callgrind"
    ir[$which,size]=$(per_call "$f" fmi2SerializedFMUstateSize $((calls + 2)))
    ir[$which,serialize]=$(per_call "$f" fmi2SerializeFMUstate $((calls + 2)))
    ir[$which,own-deserialize]=$(per_call "$f" fmi2DeSerializeFMUstate "$calls")
    ir[$which,own-set]=$(per_call "$f" fmi2SetFMUstate "$calls")
    f="$out/image-$tag-two.callgrind"
    ir[$which,two-deserialize]=$(per_call "$f" fmi2DeSerializeFMUstate "$calls")
    ir[$which,two-set]=$(per_call "$f" fmi2SetFMUstate "$calls")
  done
  for row in "size:fmi2SerializedFMUstateSize" "serialize:fmi2SerializeFMUstate" \
             "own-deserialize:own image, fmi2DeSerializeFMUstate" "own-set:own image, fmi2SetFMUstate" \
             "two-deserialize:two runs in turn, fmi2DeSerializeFMUstate" "two-set:two runs in turn, fmi2SetFMUstate"; do
    key=${row%%:*}
    printf '%-58s %16s %16s %9s\n' "${row#*:}" "${ir[base,$key]}" "${ir[new,$key]}" \
      "$(awk -v a="${ir[base,$key]}" -v b="${ir[new,$key]}" 'BEGIN { if (a > 0) printf "%.4f", b / a }')"
  done
  echo
fi
echo "raw outputs in $out"
