#!/usr/bin/env bash
# Installs the Debian packages the build needs; silent and quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsimdjson-dev nlohmann-json3-dev libicu-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libsqlite3-dev dbus-daemon dbus-bin
  libxcb1-dev
)
# Extra packages a caller asks for (for example clang for the fuzzer).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
