#!/usr/bin/env bash
# Times `--report` with the usage ledger: the first run (the ledger written),
# later runs (nothing to write), and a run of a build without a ledger, taking
# turns within each round, page cache warm. Prints the medians of CPU time
# (user + system) and of wall time, the first run's CPU against a later
# run's, the ledger's size and its size per record.
#
# Usage: bench/ledger_report.sh <home> <zarnivel> [<zarnivel-without-ledger>] [rounds]
#   <home>   a folder whose .claude/projects holds the logs (HOME for the runs)
#   rounds   rounds (default 5)
# The ledger and settings go to a temporary folder, never to <home>.
set -euo pipefail

home=${1:?usage: ledger_report.sh <home> <zarnivel> [<baseline>] [rounds]}
program=${2:?}
baseline=${3:-}
rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # measure <data-folder> <binary>: prints "cpu-seconds wall-seconds"
  local TIMEFORMAT='%3U %3S %3R' times
  times=$({ time env -i HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$1" TZ=UTC \
    "$2" --report >"$work/out" 2>/dev/null; } 2>&1)
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' <<<"$times"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cat "$home"/.claude/projects/*/*.jsonl >/dev/null 2>&1 || true  # warm the cache
: >"$work/first"; : >"$work/later"; : >"$work/without"
for ((r = 0; r < rounds; ++r)); do
  rm -rf "$work/data"
  measure "$work/data" "$program" >>"$work/first"
  measure "$work/data" "$program" >>"$work/later"
  if [[ -n $baseline ]]; then measure "$work/none" "$baseline" >>"$work/without"; fi
done
records=$(head -1 "$work/out" | awk '{print $2}')
ledger=$work/data/Zarnivel/ledger.sqlite3
bytes=$(stat -c %s "$ledger")
show() {  # show <label> <file>
  printf '%-16s CPU %s s, wall %s s\n' "$1" "$(cut -d' ' -f1 "$2" | median)" \
    "$(cut -d' ' -f2 "$2" | median)"
}
[[ -n $baseline ]] && show "without ledger:" "$work/without"
show "first run:" "$work/first"
show "later runs:" "$work/later"
first=$(cut -d' ' -f1 "$work/first" | median)
later=$(cut -d' ' -f1 "$work/later" | median)
echo "first / later:   $(echo "scale=3; $first / $later" | bc) (CPU)"
echo "ledger:          $bytes bytes for $records records, $((bytes / records)) bytes per record"
