#!/usr/bin/env bash
# Times the status line command from start to exit, as Claude Code runs it at
# every render: a feed of about 2 KiB on standard input, the previous status
# line command `true`, readings recorded in a private state folder. Both forms
# are timed: `zarnivel --statusline` (what `--statusline install` sets up; it
# executes zarnivel-statusline in its place, two program starts) and
# `zarnivel-statusline --statusline` alone. Also times `true`
# alone, the floor of starting any process here. Wall time follows the load
# of the machine; CPU time (user + system, of the command and its children)
# does not.
#
# Usage: bench/statusline_timing.sh [runs]
#   runs     runs per variant (default 300); median, 95th percentile and
#            maximum are printed in milliseconds.
# A third pair times the line of a user without plan limits: a feed without
# rate_limits, answered with Zarnivel's own figures from a fresh status file.
#
# Environment:
#   ZARNIVEL the program (default: build/zarnivel next to this script's parent);
#            zarnivel-statusline is expected beside it
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
program=${ZARNIVEL:-$PWD/build/zarnivel}
light=$(dirname "$program")/zarnivel-statusline
[[ -x $program && -x $light ]] || {
  echo "no $program or $light (build them: cmake --build build --target zarnivel zarnivel-statusline)" >&2
  exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.claude"
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/run
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset CLAUDE_CONFIG_DIR
now=$(date +%s)
python3 - "$scratch/feed.json" "$now" <<'PY'
import json, sys
now = int(sys.argv[2])
feed = {"hook_event_name": "Status", "session_id": "0" * 36,
        "transcript_path": "/home/u/.claude/projects/-work/" + "0" * 36 + ".jsonl",
        "cwd": "/work", "model": {"id": "claude-opus-4-1", "display_name": "Opus"},
        "workspace": {"current_dir": "/work", "project_dir": "/work"}, "version": "2.1.80",
        "output_style": {"name": "default"},
        "cost": {"total_cost_usd": 0.01234, "total_duration_ms": 45000,
                 "total_api_duration_ms": 2300, "total_lines_added": 156,
                 "total_lines_removed": 23},
        "context_window": {"total_input_tokens": 15234, "total_output_tokens": 4521,
                           "context_window_size": 200000},
        "rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": now + 3600},
                        "seven_day": {"used_percentage": 15, "resets_at": now + 86400}},
        "padding": "x" * 1000}
open(sys.argv[1], "w").write(json.dumps(feed))
del feed["rate_limits"]
open(sys.argv[1] + ".api-key", "w").write(json.dumps(feed))
PY

time_runs() {  # label, then the command; stdin is the feed
  local label=$1
  shift
  python3 - "$runs" "${feed:-$scratch/feed.json}" "$label" "$@" <<'PY'
import resource, statistics, subprocess, sys, time
runs, feed, label, command = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
data = open(feed, "rb").read()
walls, cpus = [], []
def cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime
for _ in range(runs):
    before = cpu()
    start = time.perf_counter()
    subprocess.run(command, input=data, stdout=subprocess.DEVNULL, check=False)
    walls.append((time.perf_counter() - start) * 1000)
    cpus.append((cpu() - before) * 1000)
walls.sort()
p95 = walls[int(len(walls) * 0.95) - 1]
print(f"{label:46s} wall median {statistics.median(walls):6.2f} ms  p95 {p95:6.2f} ms"
      f"  CPU median {statistics.median(cpus):5.2f} ms  mean {statistics.mean(cpus):5.2f} ms")
PY
}

echo "$runs runs each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
time_runs "true alone (process start floor)" true
time_runs "zarnivel --statusline, no previous" "$program" --statusline
time_runs "zarnivel-statusline, no previous" "$light" --statusline
# No readings: the figures of a status file younger than a minute.
"$program" --bar=json >/dev/null
feed=$scratch/feed.json.api-key time_runs "zarnivel --statusline, no rate_limits" "$program" --statusline
feed=$scratch/feed.json.api-key time_runs "zarnivel-statusline, no rate_limits" "$light" --statusline
echo '{"statusLine": {"type": "command", "command": "true"}}' >"$HOME/.claude/settings.json"
"$program" --statusline install >/dev/null 2>&1
rm -f "$XDG_STATE_HOME/Zarnivel/limits.json"
# The first run writes the readings; the rest find them unchanged within a minute.
time_runs "zarnivel --statusline, previous true" "$program" --statusline
time_runs "zarnivel-statusline, previous true" "$light" --statusline
