#!/usr/bin/env bash
# Compares a full scan (and the text report, when built) with plain `cat` of the
# same log files, page cache warm, the commands taking turns within each round.
# Runs everything twice: pinned to one core (taskset -c 0) and on all cores.
# Then times the rescan of a folder of 5,000 small unchanged files.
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
  if HOME=$home XDG_CONFIG_HOME= "$report_bin" --report 2>/dev/null | grep -q '\$'; then report=yes; fi
fi

now_us() { date +%s%6N; }

cat_all() { find "$root" -name '*.jsonl' -type f -print0 | xargs -0 cat >/dev/null; }

# One timed run of each command; prints "cat scan report" in seconds.
round() {
  local pin=("$@") t0 t1 cat_s scan_s report_s=0
  t0=$(now_us)
  "${pin[@]}" bash -c "$(declare -f cat_all); root='$root'; cat_all"
  t1=$(now_us)
  cat_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", (b-a)/1e6}')
  scan_s=$("${pin[@]}" "$scan_bench" "$root" | awk '$1=="scan_seconds"{print $2}')
  if [[ $report == yes ]]; then
    t0=$(now_us)
    HOME=$home XDG_CONFIG_HOME= "${pin[@]}" "$report_bin" --report >/dev/null
    t1=$(now_us)
    report_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", (b-a)/1e6}')
  fi
  echo "$cat_s $scan_s $report_s"
}

median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }

variant() {
  local name=$1; shift
  local results=()
  for ((i = 0; i < rounds; i++)); do results+=("$(round "$@")"); done
  local c s r
  c=$(printf '%s\n' "${results[@]}" | awk '{print $1}' | median)
  s=$(printf '%s\n' "${results[@]}" | awk '{print $2}' | median)
  r=$(printf '%s\n' "${results[@]}" | awk '{print $3}' | median)
  awk -v n="$name" -v c="$c" -v s="$s" -v r="$r" -v rep="$report" 'BEGIN{
    printf "%-10s cat %.3f s   scan %.3f s (x%.2f cat)", n, c, s, s/c;
    if (rep == "yes") printf "   report %.3f s (x%.2f cat)", r, r/c;
    printf "\n"}'
}

bytes=$(find "$root" -name '*.jsonl' -type f -printf '%s\n' | awk '{s+=$1} END{print s}')
files=$(find "$root" -name '*.jsonl' -type f | wc -l)
echo "folder $root: $files files, $(awk -v b="$bytes" 'BEGIN{printf "%.1f MB", b/1048576}')"
echo "report timed: $report"

# Warm the page cache, and check the scanner's memory once.
cat_all
"$scan_bench" "$root" | grep -E '^(records|duplicate_lines|peak_rss_mb|largest_file_mb) '

variant "one core" taskset -c 0
variant "all cores" env

if [[ ! -d $small ]]; then
  "$build/zarnivel_gen_logs" "$small" 50M --files 5000 --seed 5 >/dev/null
fi
find "$small" -name '*.jsonl' -type f -print0 | xargs -0 cat >/dev/null
echo "rescan of $(find "$small" -name '*.jsonl' -type f | wc -l) unchanged files:" \
  "$("$scan_bench" "$small" --rescans 9 | awk '$1=="rescan_ms"{print $2}') ms (median of 9)"
