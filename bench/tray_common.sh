# Shared by the tray benchmarks (sourced, not run).

# CPU ticks (1/100 s) process $1 has used, or -1 once it is gone.
tray_cpu() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo -1; }

# Waits until process $1 has worked (a scan: more than 0.3 s of CPU) and then
# been idle for 4 s. Sets `quiet_cpu` to its CPU ticks; fails when it exited.
tray_wait_quiet() {
  local pid=$1 now last=-2 still=0 busy=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.5
    now=$(tray_cpu "$pid")
    if [[ $now == "$last" ]]; then still=$((still + 1)); else still=0; fi
    (( now > 30 )) && busy=1
    last=$now
    (( busy && still >= 8 )) && break
  done
  quiet_cpu=$last
  kill -0 "$pid" 2>/dev/null
}

# The tray-host.sh to use: $TRAY_HOST, else the one beside the checkout ($1 is
# the bench folder), else /work/shared/tools/tray-host.sh.
tray_host_script() {
  local candidate
  for candidate in "${TRAY_HOST:-}" "$1/../../shared/tools/tray-host.sh" /work/shared/tools/tray-host.sh; do
    [[ -n $candidate && -x $candidate ]] && { echo "$candidate"; return 0; }
  done
  echo "tray-host.sh not found; set TRAY_HOST" >&2
  return 1
}

# Ends the sleep that keeps tray-host.sh's session (process $1) open.
tray_host_end() {
  local child
  for child in $(ps -o pid=,comm= --ppid "$1" | awk '$2 == "sleep" {print $1}'); do
    kill -TERM "$child" 2>/dev/null || true
  done
  wait "$1" 2>/dev/null || true
}
