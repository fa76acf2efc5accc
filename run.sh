#!/usr/bin/env bash
# Installs what is missing, builds the optimised program at build/zarnivel and runs it.
# Without arguments it starts the tray application; with --report it prints the text report.
# Usage: ./run.sh [--report]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNIVEL_TESTS=OFF >/dev/null
cmake --build build --target zarnivel >/dev/null
exec build/zarnivel "$@"
