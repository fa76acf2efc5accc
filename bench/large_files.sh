#!/usr/bin/env bash
# Peak memory and records of a full scan of two one-file folders made to break
# a scanner that holds a whole file or a whole line's index in memory:
#   sparse  a sparse log of 2.5 GiB: a usage line at the start of every MiB
#           (2,560 in all), the rest of each MiB a line of zero bytes. One read
#           call returns at most about 2 GiB, so every record must still come.
#   line    one usage line of 300 MB whose "pad" is an array of one-digit
#           numbers (the most structure per byte). No usage line is longer
#           than 64 MiB, so it is passed over (records 0) and the peak memory
#           stays below the 64 MiB a line may fill, whatever the line's length.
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

# A usage line (printf format); the arguments are extra top-level JSON and its message id.
usage_line='{"type":"assistant","sessionId":"s","requestId":"r","timestamp":"2025-06-01T10:00:00Z","cwd":"/work"%s,"message":{"id":"%s","model":"claude-sonnet-4-5","usage":{"input_tokens":1,"output_tokens":2}}}'

mkdir -p "$work/sparse" "$work/line"
perl -e '
  my ($path, $format) = @ARGV;
  my $mib = 1 << 20;
  open(my $out, "+>", $path) or die "$path: $!";
  for my $n (0 .. 2559) {
    seek($out, $n * $mib, 0);
    printf $out "$format\n", "", "m$n";
    seek($out, ($n + 1) * $mib - 1, 0);  # ends the zero line that fills the MiB
    print $out "\n";
  }
  close($out) or die;
' "$work/sparse/big.jsonl" "$usage_line"

{
  printf '{"type":"assistant","sessionId":"s","requestId":"r","cwd":"/work","pad":['
  head -c 300000000 < <(yes '1,' | tr -d '\n')
  printf '0],"message":{"id":"m-huge","model":"claude-sonnet-4-5","usage":{"output_tokens":2}}}\n'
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
