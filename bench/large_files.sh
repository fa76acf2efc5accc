#!/usr/bin/env bash
# Peak memory and records of a full scan of two one-file folders made to break
# a scanner that holds a whole file or a whole line's index in memory:
#   sparse  a sparse log of 2.5 GiB: a usage line at the start of every MiB
#           (2,560 in all), the rest of each MiB a line of zero bytes. One read
#           call returns at most about 2 GiB, so every record must still come.
#   line    one usage line of 300 MB whose "pad" is an array of numbers. Its
#           peak memory must stay a small multiple of the line.
# Both folders are written under /tmp and deleted afterwards.
#
# Usage: bench/large_files.sh [runs]
#   runs   runs of each case (default 3); every run is printed.
# Environment:
#   BUILD  build folder with zarnivel_scan_bench (default: build-bench)
#   TMP    where the folders are written (default /tmp)
set -euo pipefail

runs=${1:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-bench}
scan_bench=$build/zarnivel_scan_bench
[[ -x $scan_bench ]] || { echo "missing $scan_bench" >&2; exit 1; }
work=$(mktemp -d "${TMP:-/tmp}/zl-large-XXXXXX")
trap 'rm -rf "$work"' EXIT

usage_line() {  # usage_line <message id> [extra top-level JSON]
  printf '{"type":"assistant","sessionId":"s","requestId":"r","timestamp":"2025-06-01T10:00:00Z","cwd":"/work"%s,"message":{"id":"%s","model":"claude-sonnet-4-5","usage":{"input_tokens":1,"output_tokens":2}}}' "${2:-}" "$1"
}

mib=1048576
mkdir -p "$work/sparse" "$work/line"
sparse=$work/sparse/big.jsonl
: >"$sparse"
for ((n = 0; n < 2560; n++)); do
  # The line feed that ends the previous MiB's zero line, then this MiB's record.
  if ((n == 0)); then at=0; text=$(usage_line m$n); else at=$((n * mib - 1)); text=$'\n'$(usage_line m$n); fi
  printf '%s\n' "$text" | dd of="$sparse" bs=1M seek="$at" oflag=seek_bytes conv=notrunc status=none
done
printf '\n' | dd of="$sparse" bs=1M seek=$((2560 * mib - 1)) oflag=seek_bytes conv=notrunc status=none

{
  usage_line m-huge ',"pad":['
  yes '123456,' | tr -d '\n' | head -c 300000000
  printf '0]}\n'
} >"$work/line/huge.jsonl"

report() {  # report <case> <folder>
  "$scan_bench" "$2" | awk -v c="$1" '
    $1=="bytes"{b=$2} $1=="records"{r=$2} $1=="scan_seconds"{s=$2} $1=="peak_rss_mb"{m=$2}
    END{printf "%-7s %.0f MB  records %d  scan %.2f s  peak RSS %.0f MB (x%.2f of the file)\n",
        c, b/1e6, r, s, m, m*1048576/b}'
}
for ((i = 0; i < runs; i++)); do
  report sparse "$work/sparse"
  report line "$work/line"
done
