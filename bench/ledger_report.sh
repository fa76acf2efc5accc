#!/usr/bin/env bash
# Times `--report` with the usage ledger: the first run (the ledger written),
# later runs (nothing to write), and a run of a build without a ledger, taking
# turns within each round, page cache warm. Prints medians, the ledger's size
# and its size per record.
#
# Usage: bench/ledger_report.sh <home> <zarnivel> <zarnivel-without-ledger> [rounds]
#   <home>   a folder whose .claude/projects holds the logs (HOME for the runs)
#   rounds   rounds (default 5)
# The ledger and settings go to a temporary folder, never to <home>.
set -euo pipefail

home=${1:?usage: ledger_report.sh <home> <zarnivel> <baseline> [rounds]}
program=${2:?}
baseline=${3:?}
rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # seconds <data-folder> <binary>
  local start end
  start=$(date +%s.%N)
  env -i HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$1" TZ=UTC "$2" --report \
    >"$work/out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cat "$home"/.claude/projects/*/*.jsonl >/dev/null 2>&1 || true  # warm the cache
first=() later=() without=()
for ((r = 0; r < rounds; ++r)); do
  rm -rf "$work/data"
  first+=("$(seconds "$work/data" "$program")")
  later+=("$(seconds "$work/data" "$program")")
  without+=("$(seconds "$work/none" "$baseline")")
done
records=$(head -1 "$work/out" | awk '{print $2}')
ledger=$work/data/Zarnivel/ledger.sqlite3
bytes=$(stat -c %s "$ledger")
echo "without ledger: $(printf '%s\n' "${without[@]}" | median) s"
echo "first run:      $(printf '%s\n' "${first[@]}" | median) s"
echo "later runs:     $(printf '%s\n' "${later[@]}" | median) s"
echo "ledger:         $bytes bytes for $records records, $((bytes / records)) bytes per record"
