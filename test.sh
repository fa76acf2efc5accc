#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test but the slow ones with ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNIVEL_SANITIZE=ON \
  -DZARNIVEL_TESTS=ON -DZARNIVEL_BENCH=OFF >/dev/null
cmake --build build-test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
cd build-test
# Tests labelled "slow" (files of gigabytes) run with: ctest -L slow
ctest --output-on-failure -j "$(nproc)" -LE slow
