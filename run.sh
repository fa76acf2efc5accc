#!/usr/bin/env bash
# Installs what building and running need, builds the optimised program at
# build/zarnivel and every helper it may hand over to (zarnivel-core,
# zarnivel-tray, zarnivel-statusline; Ninja's progress on standard error) and
# runs it with the arguments given: without any it starts the tray application.
# Usage: ./run.sh [OPTION]...   (./run.sh --help lists the options)
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
if [ ! -f build/build.ninja ]; then
  echo "Configuring the optimised build in build/" >&2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNIVEL_TESTS=OFF \
    -DZARNIVEL_BENCH=OFF --log-level=NOTICE >&2
fi
# Ninja itself reruns CMake when a build file changed.
cmake --build build --target zarnivel zarnivel-core zarnivel-tray zarnivel-statusline >&2
exec build/zarnivel "$@"
