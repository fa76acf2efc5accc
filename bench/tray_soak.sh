#!/usr/bin/env bash
# The tray's resident memory over a long run in the GNOME tray host: after its
# first scan of <home>'s logs, one session log grows by a billed message every
# few seconds (as a working Claude Code session does), the tray refreshes every
# 30 seconds as it always does, and its resident size is sampled every minute.
# Prints the samples and the growth from the first to the last.
#
# Usage: bench/tray_soak.sh <home> <zarnivel> [minutes]
#   <home>  holds .claude/projects (left unchanged: the run works on a
#           hard-linked copy, and the growing log is a new file in it)
#   minutes  how long to sample (default 60)
# Environment: TRAY_HOST as for tray_memory.sh.
set -euo pipefail
source "$(dirname "$0")/tray_common.sh"

if [[ ${1:-} == --inside ]]; then
  exe=$2 home=$3 out=$4 minutes=$5
  HOME=$home "$exe" > "$TRAY_HOST_STATE/zarnivel.log" 2>&1 &
  pid=$!
  rss() { awk '$1 == "VmRSS:" {printf "%.1f", $2 / 1024}' "/proc/$pid/status"; }
  tray_wait_quiet "$pid" || { echo "exited early" > "$out"; exit 1; }
  log=$home/.claude/projects/-soak/soak.jsonl
  mkdir -p "${log%/*}"
  echo "minute 0: resident $(rss) MiB" > "$out.part"
  n=0
  for ((minute = 1; minute <= minutes; ++minute)); do
    for ((tick = 0; tick < 12; ++tick)); do
      n=$((n + 1))
      printf '{"type":"user","sessionId":"soak","cwd":"/soak","timestamp":"%s","message":{"role":"user","content":"step %d"}}\n' \
        "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" "$n" >> "$log"
      printf '{"type":"assistant","sessionId":"soak","cwd":"/soak","requestId":"req_soak%d","timestamp":"%s","message":{"model":"claude-sonnet-4-5-20250929","id":"msg_soak%d","role":"assistant","usage":{"input_tokens":12,"output_tokens":340,"cache_creation_input_tokens":2100,"cache_read_input_tokens":41000}}}\n' \
        "$n" "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" "$n" >> "$log"
      sleep 5
    done
    kill -0 "$pid" 2>/dev/null || { echo "exited at minute $minute" >> "$out.part"; break; }
    echo "minute $minute: resident $(rss) MiB" >> "$out.part"
  done
  mv "$out.part" "$out"
  kill -TERM "$pid"
  wait "$pid" || true
  exit 0
fi

[[ $# -ge 2 ]] || { sed -n '2,/^set -euo/{/^set -euo/!p}' "$0"; exit 2; }
source=$(cd "$1" && pwd)
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
minutes=${3:-60}
here=$(cd "$(dirname "$0")" && pwd)
tray_host=$(tray_host_script "$here")
work=$(mktemp -d "${TMPDIR:-/tmp}/zl-tray-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.claude"
cp -al "$source/.claude/projects" "$work/home/.claude/projects"
limit=$((minutes * 60 + 300))
"$tray_host" -H "${HOST:-gnome}" -s "$limit" -o "$work/shot.png" -- \
  bash -c '"$0" --inside "$1" "$2" "$3" "$4"; sleep 600' "$here/tray_soak.sh" "$exe" \
  "$work/home" "$work/result" "$minutes" 2> "$work/host.err" &
host=$!
while [[ ! -s $work/result ]] && kill -0 $host 2>/dev/null; do sleep 2; done
cat "$work/result" 2>/dev/null || { echo "no result; the tray host says:"; tail -5 "$work/host.err"; }
[[ -s $work/result ]] && awk '/^minute/ {v[++n] = $4} END {
  if (n > 1) printf "growth from minute 0 to %d: %+.1f MiB\n", n - 1, v[n] - v[1] }' "$work/result"
tray_host_end $host
