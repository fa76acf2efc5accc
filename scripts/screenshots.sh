#!/usr/bin/env bash
# Regenerates every picture under docs/screenshots/ from the current source,
# as a user would see it: builds the programs (Release, with the windows
# driver and the log generator) in build-shots/, generates log folders dated
# now, and takes each picture inside a real tray host under Xvfb
# (tray-host.sh: GNOME Shell 43 with its AppIndicator extension, xfce4-panel
# 4.18) or, for waybar, with scripts/bar-screenshot.sh. The panel is opened by
# clicking the tray item, the menu by right-clicking it; the Clients and
# Settings windows (and the save dialog) are the real windows shown by
# tests/ui/windows_driver.cpp over the same folders.
#
# Usage: scripts/screenshots.sh [NAME...]
#   NAME  a picture to take again (file name without .png, e.g. gnome-1g-panel);
#         without any, all of them
# Environment:
#   TRAY_HOST       tray-host.sh (default ../shared/tools/tray-host.sh beside the
#                   repository's parent, else /work/shared/tools/tray-host.sh)
#   SHOTS_BUILD     the build folder (default build-shots)
#   SHOTS_LOG_SIZE  size of the generated log folder (default 1G)
#   KEEP=1          keep the work folder (logs, homes, hosts' logs) and say where
# Afterwards LOOK at every picture (git diff --stat docs/screenshots shows which
# changed) before committing them. data/io.github.zarnivel.Zarnivel.metainfo.xml
# uses panel.png (the panel under its tray item) as its default picture.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$repo/docs/screenshots
build=${SHOTS_BUILD:-build-shots}
size=${SHOTS_LOG_SIZE:-1G}
host=${TRAY_HOST:-}
if [ -z "$host" ]; then
  for candidate in "$repo/../shared/tools/tray-host.sh" "$repo/../../shared/tools/tray-host.sh" \
    /work/shared/tools/tray-host.sh; do
    [ -x "$candidate" ] && host=$candidate && break
  done
fi
[ -x "$host" ] || { echo "screenshots: tray-host.sh not found; set TRAY_HOST" >&2; exit 1; }
wanted=" $* "
want() { [ "$wanted" = "  " ] || [[ $wanted == *" $1 "* ]]; }

scripts/deps.sh --test --bench xvfb imagemagick xdotool x11-utils dbus-x11 util-linux
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARNIVEL_TESTS=ON \
    -DZARNIVEL_BENCH=ON ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
    --log-level=NOTICE >&2
fi
cmake --build "$build" --target zarnivel zarnivel-core zarnivel-tray zarnivel-statusline \
  windows_driver zarnivel_gen_logs >&2
bin=$(realpath "$build")
echo "screenshots: programs of $(git describe --always --dirty) in $bin" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/zarnivel-shots.XXXXXX")
chmod 755 "$work"  # waybar runs as nobody when this runs as root
trap '[ -n "${KEEP:-}" ] && echo "screenshots: kept $work" >&2 || rm -rf "$work"' EXIT
now=$(date +%s)

# zarnivel over one home folder, with every folder of its own inside it.
inhome() {
  local home=$1
  shift
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" "$@"
}
# One figure of `zarnivel --bar=json`, scanned afresh (without a runtime
# folder there is no status file to answer from).
figure() {
  inhome "$1" env -u XDG_RUNTIME_DIR "$bin/zarnivel" --bar=json |
    python3 -c "import json,sys; d=json.load(sys.stdin); print(d$2)"
}
settings() {  # settings() HOME PYTHON-DICT: writes a whole settings file
  mkdir -p "$1/.config/Zarnivel"
  python3 - "$1/.config/Zarnivel/settings.json" "$2" <<'PY'
import json, sys, uuid
s = {"clientRules": [], "markupPercent": 0, "weeklyResetWeekday": 0, "weeklyResetHour": 0,
     "alertLevels": [0.7, 0.9], "menuShows": "today"}
s.update(eval(sys.argv[2], {"rule": lambda c, p: {"id": str(uuid.uuid4()).upper(),
                                                   "client": c, "pathContains": p}}))
json.dump(s, open(sys.argv[1], "w"))
PY
}

# The homes: "big" (a realistic log folder, three clients, limits set by hand
# so that the window is at a warning and the week critical), "fresh" (the same
# logs and Claude Code's cached readings, no settings yet), "empty", and two
# other computers sharing a folder with "big".
echo "screenshots: generating $size of logs dated $(date -d @"$now")" >&2
"$bin/zarnivel_gen_logs" "$work/big/.claude/projects" "$size" --now "$now" >/dev/null
mkdir -p "$work/fresh/.claude" "$work/empty"
cp -al "$work/big/.claude/projects" "$work/fresh/.claude/projects"
cat >"$work/fresh/.claude.json" <<JSON
{"numStartups": 12, "cachedUsageUtilization": {"fetchedAtMs": $((now * 1000 - 120000)),
 "utilization": {"five_hour": {"utilization": 38, "resets_at": $(( (now / 3600 + 3) * 3600 ))},
                 "seven_day": {"utilization": 61, "resets_at": $(( now + 3 * 86400 ))}}}}
JSON
rules='[rule("Acme Corp", "acme"), rule("Initech", "initech"), rule("Globex", "globex")]'
settings "$work/big" "{'clientRules': $rules, 'weeklyResetWeekday': 2, 'weeklyResetHour': 9, 'menuShows': 'window'}"
window=$(figure "$work/big" "['window']['cost']")
week=$(figure "$work/big" "['week']['cost']")
settings "$work/big" "{'clientRules': $rules, 'weeklyResetWeekday': 2, 'weeklyResetHour': 9,
  'menuShows': 'window', 'markupPercent': 15, 'windowBudget': $window / 0.77,
  'weeklyBudget': $week / 0.93, 'windowCalibratedAt': $now, 'weeklyCalibratedAt': $now}"
share=$work/shared/Sync
mkdir -p "$share"
for computer in laptop-anna build-box; do
  "$bin/zarnivel_gen_logs" "$work/$computer/.claude/projects" 30M --now "$now" \
    --seed $((${#computer} + 7)) >/dev/null
  inhome "$work/$computer" "$bin/zarnivel" --share-folder="$share" >/dev/null
  # Each under its own host name, as on its own computer.
  inhome "$work/$computer" env -u XDG_RUNTIME_DIR \
    unshare --uts sh -c 'hostname "$0" && exec "$1" --report' "$computer" "$bin/zarnivel" >/dev/null
done
# "shared": big's logs and settings, sharing ~/Sync with the other two.
mkdir -p "$work/shared/.claude" "$work/shared/.config/Zarnivel" "$work/bar/.claude"
cp -al "$work/big/.claude/projects" "$work/shared/.claude/"
cp "$work/big/.config/Zarnivel/settings.json" "$work/shared/.config/Zarnivel/"
inhome "$work/shared" "$bin/zarnivel" --share-folder="$share" >/dev/null
# "dark": big's logs and settings again, for a desktop set to dark.
mkdir -p "$work/dark/.claude" "$work/dark/.config/Zarnivel"
cp -al "$work/big/.claude/projects" "$work/dark/.claude/"
cp "$work/big/.config/Zarnivel/settings.json" "$work/dark/.config/Zarnivel/"
# "bar": big's logs, the week (the last 7 days) shown at three quarters of its limit.
cp -al "$work/big/.claude/projects" "$work/bar/.claude/"
settings "$work/bar" "{'menuShows': 'week'}"
barweek=$(figure "$work/bar" "['week']['cost']")
settings "$work/bar" "{'menuShows': 'week', 'weeklyBudget': $barweek / 0.75, 'weeklyCalibratedAt': $now}"

# What runs inside a host: scene NAME, with these helpers.
cat >"$work/scene.sh" <<'SCENE'
#!/usr/bin/env bash
set -u
scene=$1 work=$2 bin=$3 out=$4
exec 2>>"$work/$scene.log"
shot() { import -window root "$1"; }
inhome() {
  local home=$1
  shift
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" "$@"
}
# "W H X Y" of the visible window whose title matches REGEX (with its
# window manager's frame), waiting up to 15 s; WIDTH picks one of that width.
window() {
  local regex=$1 width=${2:-} id g left right top bottom
  for _ in $(seq 75); do
    for id in $(xdotool search --onlyvisible --name "$regex" 2>/dev/null); do
      g=$(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
        /Width:/{w=$NF} /Height:/{h=$NF} END{print w, h, x, y}')
      set -- $g
      [ $# -eq 4 ] && [ "$1" -gt 50 ] || continue
      [ -z "$width" ] || [ "$1" = "$width" ] || continue
      read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= //p' | tr -d ',' ; true)
      left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
      echo $(($1 + left + right)) $(($2 + top + bottom)) $(($3 - left)) $(($4 - top))
      return 0
    done
    sleep 0.2
  done
  echo "scene $scene: no window '$regex'" >&2
  return 1
}
crop() {  # crop IN OUT W H X Y [MARGIN]: the region, grown by MARGIN, kept on screen
  local m=${7:-0}
  convert "$1" -crop "$(($3 + 2 * m))x$(($4 + 2 * m))+$(($5 > m ? $5 - m : 0))+$(($6 > m ? $6 - m : 0))" +repage "$2"
}
# The centre "X Y" of what appeared in the right part of the top bar between
# two pictures (right of the clock, which may have moved on meanwhile).
appeared() {
  convert "$1" "$2" -crop 480x32+800+0 +repage -compose difference -composite \
    -threshold 5% -format '%@' info: |
    awk -F'[x+]' '{print 800 + $3 + int($1 / 2), $4 + int($2 / 2)}'
}
start_tray() {  # start_tray HOME [ENV...]: the tray program, its item located in $item
  local home=$1
  shift
  shot "$work/$scene-before.png"
  inhome "$home" env "$@" "$bin/zarnivel" >"$work/$scene-app.log" 2>&1 &
  sleep 8
  shot "$work/$scene-tray.png"
  item=$(appeared "$work/$scene-before.png" "$work/$scene-tray.png")
  echo "scene $scene: tray item at $item" >&2
}
close_popup() { xdotool mousemove 200 600 click 1; sleep 1; }
driver() {  # driver HOME ARGS...: the windows driver over that home's folders
  local home=$1
  shift
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" "$bin/windows_driver" "$1" --home "$home" "${@:2}" \
    >>"$work/$scene-driver.log" 2>&1 &
  driver_pid=$!
}
end_driver() {  # closes the driver's windows and waits until they are gone
  kill "$driver_pid" 2>/dev/null
  wait "$driver_pid" 2>/dev/null
  for _ in $(seq 25); do
    [ -z "$(xdotool search --onlyvisible --pid "$driver_pid" 2>/dev/null)" ] && break
    sleep 0.2
  done
  sleep 1
}

case $scene in
  gnome)
    start_tray "$work/big"
    convert "$work/$scene-tray.png" -crop 1280x32+0+0 +repage "$out/gnome-1g-tray.png"
    # GNOME: once the item has been activated a single click opens the menu and
    # a double click the panel.
    xdotool mousemove $item click --repeat 2 --delay 150 1
    sleep 2
    shot "$out/gnome-1g-panel.png"
    set -- $(window '^Zarnivel$' 360)
    crop "$out/gnome-1g-panel.png" "$out/panel.png" $(($1 + 40)) $(($2 + $4 + 24)) $(($3 - 40)) 0
    close_popup
    xdotool mousemove $item click 3
    sleep 1.5
    shot "$work/menu.png"
    convert "$work/menu.png" -crop 640x420+640+0 +repage "$out/gnome-menu.png"
    ;;
  gnome-empty | gnome-fresh)
    start_tray "$work/${scene#gnome-}"
    xdotool mousemove $item click --repeat 2 --delay 150 1
    sleep 2
    [ "$scene" = gnome-empty ] && shot "$out/gnome-empty-panel.png" ||
      shot "$out/gnome-panel-fresh-start.png"
    ;;
  gnome-dark)
    # The desktop's own dark style, as Settings → Appearance → Dark sets it
    # (GTK_THEME for programs that read only that).
    gsettings set org.gnome.desktop.interface color-scheme prefer-dark
    gsettings set org.gnome.desktop.interface gtk-theme Adwaita-dark
    sleep 1
    # The program's own config folder is the home's: it reads the desktop's
    # settings database from there.
    ln -s "${XDG_CONFIG_HOME:-$HOME/.config}/dconf" "$work/dark/.config/dconf"
    start_tray "$work/dark" GTK_THEME=Adwaita:dark
    xdotool mousemove $item click --repeat 2 --delay 150 1
    sleep 2
    shot "$out/gnome-panel-dark.png"
    ;;
  gnome-notray)
    # Without the indicator extension GNOME has no tray at all (neither
    # StatusNotifierItem nor XEmbed), so the panel is a window of its own.
    gnome-extensions disable ubuntu-appindicators@ubuntu.com
    sleep 2
    inhome "$work/big" "$bin/zarnivel" >"$work/$scene-app.log" 2>&1 &
    sleep 8
    set -- $(window '([0-9]%|\$[0-9.k]+|^Zarnivel)$')  # titled with the figure
    shot "$work/notray.png"
    crop "$work/notray.png" "$out/tray-nowindow-fallback.png" "$@" 16
    ;;
  gnome-windows)
    driver "$work/big" settings --demo
    set -- $(window '^Zarnivel settings$')
    sleep 2
    shot "$work/settings.png"
    crop "$work/settings.png" "$out/settings-window.png" "$@" 16
    end_driver
    driver "$work/shared" settings --config "$work/shared/.config/Zarnivel" \
      --data "$work/shared/.local/share/Zarnivel"
    set -- $(window '^Zarnivel settings$')
    sleep 2
    shot "$work/settings-shared.png"
    crop "$work/settings-shared.png" "$out/settings-other-computers.png" "$@" 16
    end_driver
    driver "$work/big" clients --demo --config "$work/big/.config/Zarnivel"
    set -- $(window '^Clients & export$')
    sleep 2
    shot "$out/clients-chart-light.png"
    crop "$out/clients-chart-light.png" "$out/clients-window.png" "$@" 16
    end_driver
    driver "$work/big" clients --demo --dark --config "$work/big/.config/Zarnivel"
    window '^Clients & export$' >/dev/null && sleep 2 && shot "$out/clients-chart-dark.png"
    end_driver
    driver "$work/empty" clients
    window '^Clients & export$' >/dev/null && sleep 2 && shot "$out/clients-chart-empty.png"
    end_driver
    # The save dialog, then the file it wrote.
    driver "$work/big" clients --demo --export --config "$work/big/.config/Zarnivel"
    window '^Clients & export$' >/dev/null
    sleep 3
    set -- $(window '^Save')
    shot "$work/dialog.png"
    crop "$work/dialog.png" "$out/clients-save-dialog.png" "$@" 16
    xdotool key ctrl+a
    xdotool type --delay 20 "$work/export.csv"
    xdotool key Return
    sleep 2
    end_driver
    "$bin/windows_driver" text "$work/export.csv" >>"$work/$scene-driver.log" 2>&1 &
    driver_pid=$!
    set -- $(window 'export.csv')
    sleep 1.5
    shot "$work/text.png"
    crop "$work/text.png" "$out/clients-export-text.png" "$@" 16
    end_driver
    ;;
  xfce)
    start_tray "$work/big"
    # XEmbed trays: a left click opens the panel.
    xdotool mousemove $item click 1
    sleep 2
    shot "$out/xfce-1g-panel.png"
    ;;
esac
SCENE
chmod +x "$work/scene.sh"

run() {  # run HOST SCENE SECONDS: one scene in a fresh host, which stops after SECONDS
  echo "screenshots: $2" >&2
  "$host" -H "$1" -s "$3" -g 1280x800 -o "$work/$2-host.png" -- \
    "$work/scene.sh" "$2" "$work" "$bin" "$out" 2>"$work/$2-host.log" ||
    { tail -5 "$work/$2-host.log" >&2; return 1; }
  cat "$work/$2.log" >&2 2>/dev/null || true
}
if want gnome-1g-panel || want gnome-1g-tray || want gnome-menu || want panel; then
  run gnome gnome 25
fi
want gnome-empty-panel && run gnome gnome-empty 15
want gnome-panel-fresh-start && run gnome gnome-fresh 15
want gnome-panel-dark && run gnome gnome-dark 16
want tray-nowindow-fallback && run gnome gnome-notray 16
for name in settings-window settings-other-computers clients-window clients-chart-light \
  clients-chart-dark clients-chart-empty clients-save-dialog clients-export-text; do
  want "$name" && { run gnome gnome-windows 60; break; }
done
want xfce-1g-panel && run xfce xfce 15
if want waybar-week-warning; then
  echo "screenshots: waybar-week-warning" >&2
  scripts/bar-screenshot.sh "$bin/zarnivel" "$work/bar" "$out/waybar-week-warning.png" \
    "$work/bar/.config/Zarnivel/settings.json"
fi
echo "screenshots: done; look at each picture in $out before committing" >&2
