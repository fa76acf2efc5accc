#!/usr/bin/env bash
# Times, side by side within each round (page cache warm), what the ledger's
# kept readings save: a full parse without a ledger, the first run (the ledger
# written), a repeat `--report` (read on from the kept readings), a
# `--report --rescan` (every log parsed again, nothing new to write) and a
# one-shot `--bar` without a status file after a report. Prints the medians of
# CPU time (user + system) and wall time and the ratios the goals name, and
# checks that the repeat report equals the rescan's.
#
# Usage: bench/incremental_report.sh <home> <build-folder> [rounds]
#   <home>          a folder whose .claude/projects holds the logs
#   <build-folder>  holding zarnivel and zarnivel-core (a Release build)
set -euo pipefail

home=${1:?usage: incremental_report.sh <home> <build-folder> [rounds]}
build=${2:?}
rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run <label> <data-folder> <program> <args...>: appends "cpu wall" to $work/<label>
  local label=$1 data=$2 program=$3 TIMEFORMAT='%3U %3S %3R' times
  shift 3
  mkdir -p "$work/runtime"
  times=$({ time env -i HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$data" \
    XDG_RUNTIME_DIR="$work/runtime" TZ=UTC "$program" "$@" >"$work/$label.out" 2>/dev/null; } 2>&1)
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' <<<"$times" >>"$work/$label"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

find "$home/.claude/projects" -name '*.jsonl' -exec cat {} + >/dev/null  # warm the cache
for ((r = 0; r < rounds; ++r)); do
  rm -rf "$work/data" "$work/runtime"
  run without /dev/null/none "$build/zarnivel-core" --report
  run first "$work/data" "$build/zarnivel-core" --report
  run repeat "$work/data" "$build/zarnivel-core" --report
  run rescan "$work/data" "$build/zarnivel-core" --report --rescan
  rm -rf "$work/runtime"
  run bar "$work/data" "$build/zarnivel" --bar
done
cpu() { cut -d' ' -f1 "$work/$1" | median; }
wall() { cut -d' ' -f2 "$work/$1" | median; }
printf '%-40s %8s %8s\n' run "cpu s" "wall s"
for label in without first repeat rescan bar; do
  printf '%-40s %8s %8s\n' "$label" "$(cpu $label)" "$(wall $label)"
done
ratio() { awk -v a="$(cpu "$1")" -v b="$(cpu "$2")" 'BEGIN {printf "%.3f", a / b}'; }
echo "repeat / rescan (CPU):         $(ratio repeat rescan)   (goal <= 0.1)"
echo "repeat / without ledger (CPU): $(ratio repeat without)   (a full parse keeping nothing)"
echo "first / without ledger (CPU):  $(ratio first without)   (goal <= 1.15)"
echo "bar after a report (CPU s):    $(cpu bar)   (goal < 0.1)"
# The lines after the first: the first names the seconds the scan took.
if diff <(tail -n +2 "$work/repeat.out") <(tail -n +2 "$work/rescan.out") >/dev/null &&
   [[ "$(head -1 "$work/repeat.out" | sed 's/ in [0-9.]*s;/;/')" == \
      "$(head -1 "$work/rescan.out" | sed 's/ in [0-9.]*s;/;/')" ]]; then
  echo "repeat report equals the rescan's"
else
  echo "repeat report DIFFERS from the rescan's:"
  diff "$work/repeat.out" "$work/rescan.out" || true
fi
head -1 "$work/repeat.out"
