#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test but the slow ones with ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNIVEL_SANITIZE=ON \
  -DZARNIVEL_TESTS=ON -DZARNIVEL_BENCH=OFF -DZARNIVEL_WERROR=ON >/dev/null
cmake --build build-test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
cd build-test
# The slow tests (files of gigabytes) are registered only in a build configured
# with -DZARNIVEL_SLOW_TESTS=ON; then `ctest -L slow` runs them.
ctest --output-on-failure -j "$(nproc)" -LE slow
