#!/usr/bin/env bash
# Installs the Debian packages that are missing; says which, and is silent and
# quick when all are present.
# Usage: scripts/deps.sh [--test] [--bench] [PACKAGE...]
#   no option   what building and running the program need (./run.sh)
#   --test      also what the tests need (./test.sh)
#   --bench     also what the benchmarks need
#   PACKAGE     extra packages a caller asks for (for example clang for the fuzzer)
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config
  libsimdjson-dev nlohmann-json3-dev libicu-dev uuid-dev
  qt6-base-dev libsqlite3-dev
  qt6-charts-dev libqt6opengl6-dev
  libxcb1-dev
)
test=(
  libgtest-dev libgmock-dev dbus-daemon dbus-bin
  appstream desktop-file-utils
)
bench=(libbenchmark-dev)

packages=("${build[@]}")
for arg in "$@"; do
  case $arg in
    --test) packages+=("${test[@]}") ;;
    --bench) packages+=("${bench[@]}") ;;
    *) packages+=("$arg") ;;
  esac
done

# One query for all of them (a package dpkg does not know is missing too), the
# rest in the shell itself: a second run must start at once.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
