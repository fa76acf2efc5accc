#!/bin/sh
# Checks the manual page as read from the checkout: its header names the
# project's version (no placeholder left) and groff formats it without a
# warning. Usage: check_manual_page.sh PAGE VERSION. Exits 77 (skipped) only
# for the groff part when groff is not installed.
set -eu
page=$1
version=$2
header=$(grep -m1 '^\.TH ' "$page")
case $header in
  *"\"zarnivel $version\""*) ;;
  *) echo "$page: '$header' does not name zarnivel $version"; exit 1 ;;
esac
if grep -n '@[A-Z_]*@' "$page"; then
  echo "$page: a placeholder is left"
  exit 1
fi
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed"
  exit 77
fi
out=$(groff -man -ww -z -t "$page" 2>&1)
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "$page: zarnivel $version, no groff warnings"
