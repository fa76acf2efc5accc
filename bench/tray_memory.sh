#!/usr/bin/env bash
# Resident memory of the tray program in a real tray host after its first scan:
# each given executable is started in its own GNOME Shell session (tray-host.sh,
# headless under Xvfb, private buses) over <home>, and measured once its CPU
# time has stood still for a few seconds (the first scan applied, the ledger
# written, freed memory handed back), and again after the panel has been
# shown once and closed. Prints, per executable, the resident size, its
# anonymous and file-backed parts, what the GL stack (libLLVM, Mesa's drivers)
# maps, and the peak; after the first scan also its largest mappings.
#
# Usage: bench/tray_memory.sh <home> <zarnivel>...
#   <home>   holds .claude/projects; it is only read (settings and ledger go to
#            the session's own home). Real logs' density, 1 GB:
#              build/zarnivel_gen_logs /tmp/zl-1g-real/.claude/projects 1G --tool-share 34
#   <zarnivel>  executables to compare, e.g. an older build and build/zarnivel.
# Environment:
#   TRAY_HOST  the tray-host.sh to use (default ../shared/tools/tray-host.sh
#              beside the checkout, then /work/shared/tools/tray-host.sh)
#   HOST       gnome (default) or xfce
#   SECONDS_MAX  how long a session may take (default 300)
#   KEPT_DATA  a data folder (what XDG_DATA_HOME holds: Zarnivel/ledger.sqlite3
#              and its key) copied into the session first, to measure a tray
#              that starts from a kept ledger, e.g. one a `zarnivel --report`
#              over the same <home> wrote
#   Anything else set for the run (QT_XCB_GL_INTEGRATION=xcb_glx, say) reaches
#   the program as the user's own setting.
# Under GNOME and Xfce, Qt loads GTK's platform theme where the package
# qt6-gtk-platformtheme is installed, as on most such desktops; GTK then adds
# its own libraries and, unless the tray keeps GDK from probing GLX, Mesa's
# GL stack. To measure that case without installing the package:
#   apt-get download qt6-gtk-platformtheme && dpkg-deb -x qt6-gtk-platformtheme_*.deb gtk
#   QT_PLUGIN_PATH=$PWD/gtk/usr/lib/x86_64-linux-gnu/qt6/plugins bench/tray_memory.sh ...
set -euo pipefail
source "$(dirname "$0")/tray_common.sh"

if [[ ${1:-} == --inside ]]; then
  # Inside the tray host: start, wait for quiet, measure, write the result.
  exe=$2 home=$3 out=$4
  if [[ -n ${KEPT_DATA:-} ]]; then mkdir -p "$XDG_DATA_HOME" && cp -r "$KEPT_DATA/." "$XDG_DATA_HOME/"; fi
  HOME=$home "$exe" > "$TRAY_HOST_STATE/zarnivel.log" 2>&1 &
  pid=$!
  field() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
  start=$(date +%s.%N)
  tray_wait_quiet "$pid" || { echo "exited early" > "$out"; exit 1; }
  last=$quiet_cpu
  # The label as the host reads it, to show the first scan is in.
  item=$(gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
           -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
           RegisteredStatusNotifierItems | grep -o "':[0-9.]*" | head -1 | tr -d "'")
  label=$(gdbus call --session -d "$item" -o /StatusNotifierItem \
            -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem XAyatanaLabel |
          sed -E "s/^\(<'(.*)'>,\)$/\1/")
  measure() {  # $1: what has happened
    local gl
    gl=$(awk '/^[0-9a-f]+-[0-9a-f]+ / {lib = ($6 ~ /libLLVM|_dri|libGLX_mesa|libgallium|libEGL_mesa/)}
               /^Rss:/ && lib {kb += $2} END {print kb + 0}' "/proc/$pid/smaps")
    awk -v what="$1" -v gl="$gl" -v rss="$(field VmRSS)" -v anon="$(field RssAnon)" \
        -v file="$(field RssFile)" -v hwm="$(field VmHWM)" 'BEGIN {
      printf "  %s: resident %.1f MiB (anonymous %.1f, files %.1f; GL stack %.1f); peak %.1f MiB\n",
        what, rss / 1024, anon / 1024, file / 1024, gl / 1024, hwm / 1024 }' >> "$out.part"
  }
  elapsed=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN{printf "%.0f", a-b}')
  echo "  first scan in (label \"$label\") and quiet after $elapsed s, $(awk -v c="$last" 'BEGIN{printf "%.1f", c/100}') s CPU" > "$out.part"
  measure "after the first scan"
  # Its largest mappings: resident MiB per file, anonymous regions one by one.
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = NF >= 6 ? $6 : "anonymous " $1}
       /^Rss:/ {rss[name] += $2}
       END {for (n in rss) if (rss[n] >= 1024) printf "%.1f %s\n", rss[n] / 1024, n}' \
    "/proc/$pid/smaps" | sort -rn | head -12 | sed 's/^/    /' >> "$out.part"
  # Then as a user does: the panel shown once (Activate), then closed.
  gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate \
    0 0 > /dev/null
  sleep 3
  xdotool key Escape
  sleep 2
  measure "after showing the panel"
  mv "$out.part" "$out"
  kill -TERM "$pid"
  wait "$pid" || true
  exit 0
fi

[[ $# -ge 2 ]] || { sed -n '2,/^set -euo/{/^set -euo/!p}' "$0"; exit 2; }
home=$(cd "$1" && pwd)
shift
[[ -d $home/.claude/projects ]] || { echo "no $home/.claude/projects" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
tray_host=$(tray_host_script "$here")
work=$(mktemp -d "${TMPDIR:-/tmp}/zl-tray-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

for exe in "$@"; do
  exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
  "$tray_host" -H "${HOST:-gnome}" -s "${SECONDS_MAX:-300}" -o "$work/shot.png" -- \
    bash -c '"$0" --inside "$1" "$2" "$3"; sleep 600' "$here/tray_memory.sh" "$exe" "$home" \
    "$work/result" 2> "$work/host.err" &
  host=$!
  # The session ends after SECONDS_MAX; stop waiting as soon as the result is in.
  for _ in $(seq $(( ${SECONDS_MAX:-300} * 2 ))); do
    [[ -s $work/result ]] && break
    kill -0 $host 2>/dev/null || break
    sleep 0.5
  done
  echo "$exe${KEPT_DATA:+ (from the ledger in $KEPT_DATA)}${QT_XCB_GL_INTEGRATION:+ (QT_XCB_GL_INTEGRATION=$QT_XCB_GL_INTEGRATION)}${QT_PLUGIN_PATH:+ (QT_PLUGIN_PATH=$QT_PLUGIN_PATH)}:"
  cat "$work/result" 2>/dev/null || { echo "  no result; the tray host says:"; tail -5 "$work/host.err"; }
  # tray-host.sh ends its session when its sleep ends; end that sleep now.
  tray_host_end $host
  rm -f "$work/result"
done
