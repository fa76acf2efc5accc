#!/usr/bin/env bash
# Compares a full scan (and the text report, when built) with plain `cat` of the
# same log files, page cache warm, the commands taking turns within each round.
# Runs everything twice: pinned to one core (taskset -c 0) and on all cores.
# Then times the rescan of a folder of 5,000 small unchanged files.
#
# GNU cat allocates a fresh 128 KiB buffer for every file; where first-touch
# page faults are expensive (virtual machines) that dominates cat of many small
# files. So cat runs with glibc told to serve that buffer from the reused heap
# (MALLOC_MMAP_THRESHOLD_), which is the stricter baseline; plain cat is shown too.
#
# Usage: bench/compare_cat.sh <root> [rounds]
#   <root>    a log folder; when it ends in /.claude/projects the report runs
#             with HOME set to the folder above it.
#   rounds    rounds per variant (default 5); medians are printed.
# Environment:
#   BUILD     build folder with zarnivel_scan_bench, zarnivel_gen_logs and
#             zarnivel (default: build-bench next to this script's parent)
#   SMALL     the 5,000-file folder (default /tmp/zl-5k/.claude/projects;
#             generated when missing)
set -euo pipefail

root=${1:?usage: compare_cat.sh <root> [rounds]}
rounds=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-bench}
small=${SMALL:-/tmp/zl-5k/.claude/projects}
scan_bench=$build/zarnivel_scan_bench
report_bin=$build/zarnivel

[[ -x $scan_bench ]] || { echo "missing $scan_bench (cmake --build $build)" >&2; exit 1; }
[[ -d $root ]] || { echo "no folder $root" >&2; exit 1; }

home=
if [[ $root == */.claude/projects ]]; then home=${root%/.claude/projects}; fi
report=no
if [[ -n $home && -x $report_bin ]]; then
  # A placeholder report prints nothing useful; only time a real one.
  sample=$(HOME=$home XDG_CONFIG_HOME= "$report_bin" --report 2>/dev/null || true)
  if [[ $sample == *'$'* ]]; then report=yes; fi
fi

cat_all() { find "$root" -name '*.jsonl' -type f -print0 | xargs -0 cat >/dev/null; }

# Wall and CPU (user + system) seconds of a command, as "wall cpu".
timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
timed() {
  /usr/bin/time -o "$timing" -f '%e %U %S' "$@" >/dev/null 2>&1
  awk '{printf "%s %.2f", $1, $2 + $3}' "$timing"
}

# One run of each command; prints "cat_wall cat_cpu scan_wall scan_cpu report_wall report_cpu
# plaincat_wall plaincat_cpu".
round() {
  local pin=("$@") c s r="0 0" p
  local list="find '$root' -name '*.jsonl' -type f -print0 | xargs -0 cat"
  c=$(timed "${pin[@]}" env MALLOC_MMAP_THRESHOLD_=4194304 bash -c "$list")
  p=$(timed "${pin[@]}" bash -c "$list")
  s=$("${pin[@]}" "$scan_bench" "$root" |
    awk '$1=="scan_seconds"{w=$2} $1=="scan_cpu_seconds"{c=$2} END{print w, c}')
  if [[ $report == yes ]]; then
    r=$(timed "${pin[@]}" env HOME="$home" XDG_CONFIG_HOME= "$report_bin" --report)
  fi
  echo "$c $s $r $p"
}

median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }

variant() {
  local name=$1; shift
  local results=() m=()
  for ((i = 0; i < rounds; i++)); do results+=("$(round "$@")"); done
  for col in 1 2 3 4 5 6 7 8; do
    m+=("$(printf '%s\n' "${results[@]}" | awk -v c=$col '{print $c}' | median)")
  done
  awk -v n="$name" -v cw="${m[0]}" -v cc="${m[1]}" -v sw="${m[2]}" -v sc="${m[3]}" \
      -v rw="${m[4]}" -v rc="${m[5]}" -v pw="${m[6]}" -v pc="${m[7]}" -v rep="$report" 'BEGIN{
    printf "%-10s wall: cat %.3f s, scan %.3f s (x%.2f)", n, cw, sw, sw/cw;
    if (rep == "yes") printf ", report %.3f s (x%.2f)", rw, rw/cw;
    printf "\n%-10s cpu:  cat %.2f s, scan %.2f s (x%.2f)", "", cc, sc, sc/cc;
    if (rep == "yes") printf ", report %.2f s (x%.2f)", rc, rc/cc;
    printf "\n%-10s plain cat: %.3f s wall, %.2f s cpu\n", "", pw, pc}'
}

bytes=$(find "$root" -name '*.jsonl' -type f -printf '%s\n' | awk '{s+=$1} END{print s}')
files=$(find "$root" -name '*.jsonl' -type f | wc -l)
echo "folder $root: $files files, $(awk -v b="$bytes" 'BEGIN{printf "%.1f MB", b/1048576}')"
echo "report timed: $report; medians of $rounds rounds, ratios to cat with a reused buffer"

# Warm the page cache, and check the scanner's memory once.
cat_all
"$scan_bench" "$root" | grep -E '^(records|duplicate_lines|peak_rss_mb|largest_file_mb) '

variant "one core" taskset -c 0
variant "both cores" env

if [[ ! -d $small ]]; then
  "$build/zarnivel_gen_logs" "$small" 50M --files 5000 --seed 5 >/dev/null
fi
find "$small" -name '*.jsonl' -type f -print0 | xargs -0 cat >/dev/null
echo "rescan of $(find "$small" -name '*.jsonl' -type f | wc -l) unchanged files:" \
  "$("$scan_bench" "$small" --rescans 9 | awk '$1=="rescan_ms"{print $2}') ms (median of 9)"
