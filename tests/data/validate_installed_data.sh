#!/bin/sh
# Installs the build into a temporary prefix and checks what desktops read from
# it with their own validators. Usage: validate_installed_data.sh BUILD_DIR TOOL
# where TOOL is appstreamcli or desktop-file-validate. Exits 77 (skipped) only
# when TOOL is not installed; any message from the validator fails.
set -eu
build=$1
tool=$2
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "$tool is not installed"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
case $tool in
  appstreamcli)
    # --strict fails on every finding above the pedantic level; pedantic
    # hints are printed but allowed. Without network the screenshot links
    # are not fetched.
    appstreamcli validate-tree --pedantic --no-net --strict "$root/usr"
    ;;
  desktop-file-validate)
    files=$(find "$root/usr/share/applications" -name '*.desktop')
    [ -n "$files" ] || { echo "no desktop file installed"; exit 1; }
    # shellcheck disable=SC2086
    out=$(desktop-file-validate $files 2>&1) || { echo "$out"; exit 1; }
    [ -z "$out" ] || { echo "$out"; exit 1; }
    echo "desktop-file-validate: nothing to say about $(basename $files)"
    ;;
  *)
    echo "unknown tool $tool"
    exit 1
    ;;
esac
