#!/usr/bin/env bash
# Shows `zarnivel --bar --follow` in a real waybar under a headless sway and
# takes a screenshot of the bar. Installs sway, waybar and grim when missing.
# Usage: scripts/bar-screenshot.sh <zarnivel> <home> <out.png> [settings.json]
#   <home>  a folder whose .claude/projects holds the logs
#   settings.json  copied into a temporary settings folder (default settings otherwise)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:?usage: bar-screenshot.sh <zarnivel> <home> <out.png> [settings.json]}")
home=$(realpath "${2:?}")
out=${3:?}
scripts/deps.sh sway waybar grim

work=$(mktemp -d)
cleanup() {
  [ -n "${sway_pid:-}" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
  [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p -m 700 "$work/run" && mkdir -p "$work/config/Zarnivel" "$work/waybar"
[ -n "${4:-}" ] && cp "$4" "$work/config/Zarnivel/settings.json"

cat >"$work/waybar/config" <<JSON
{
  "layer": "top", "position": "top", "height": 30,
  "modules-left": ["sway/workspaces"],
  "modules-right": ["custom/zarnivel", "clock"],
  "custom/zarnivel": {
    "exec": "HOME=$home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data $program --bar --follow",
    "return-type": "json", "restart-interval": 30, "format": "◔ {}"
  },
  "clock": { "format": "{:%H:%M}" }
}
JSON
cat >"$work/waybar/style.css" <<'CSS'
* { font-family: sans-serif; font-size: 14px; }
window#waybar { background: #2b303b; color: #ffffff; }
#custom-zarnivel, #clock { padding: 0 10px; }
#custom-zarnivel.warning { color: #ffb000; }
#custom-zarnivel.critical { color: #ff4040; }
CSS
cat >"$work/sway.conf" <<CONF
output HEADLESS-1 resolution 800x200
exec waybar -c $work/waybar/config -s $work/waybar/style.css
CONF

export XDG_RUNTIME_DIR=$work/run WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1
unset DISPLAY WAYLAND_DISPLAY
# sway refuses to run as root: run the session as nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work"
  chmod 755 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 50); do
  socket=$(ls "$work/run"/wayland-* 2>/dev/null | grep -v lock | head -1 || true)
  [ -n "$socket" ] && break
  sleep 0.2
done
export WAYLAND_DISPLAY=$(basename "$socket")
sleep "${BAR_WAIT:-6}"  # waybar starts and the first scan's line arrives
grim -g "0,0 800x30" "$out" || { cat "$work/sway.log" >&2; exit 1; }
echo "screenshot: $out" >&2
