#!/usr/bin/env python3
"""Times one-shot `zarnivel --bar` the way a polling bar runs it: with a fresh
status file (the tray program or a --follow process running) and without one
(every run scans the logs and reads the ledger, as --report does). Prints the
median and the worst wall time and CPU time (user + system, the process and its
threads) of each path over the runs, and the same for /bin/true as the floor of
starting any process.

Usage: bench/bar_timing.py <home> <zarnivel> [runs] [format]
  <home>  a folder whose .claude/projects holds the logs (HOME for the runs)
Settings, ledger and status file go to a temporary folder, never to <home>.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, env):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode not in (0, 33):
        sys.exit(f"{argv} exited {proc.returncode}")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def summary(name, samples):
    walls = [w for w, _ in samples]
    cpus = [c for _, c in samples]
    print(f"{name:<22} wall median {statistics.median(walls):7.2f} ms  max {max(walls):7.2f} ms"
          f"   CPU median {statistics.median(cpus):7.2f} ms  max {max(cpus):7.2f} ms")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    home, program = sys.argv[1], os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    fmt = sys.argv[4] if len(sys.argv) > 4 else "waybar"
    work = tempfile.mkdtemp()
    try:
        runtime = os.path.join(work, "run")
        os.mkdir(runtime, 0o700)
        env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(work, "config"),
               "XDG_DATA_HOME": os.path.join(work, "data"), "XDG_RUNTIME_DIR": runtime,
               "TZ": "UTC", "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}
        argv = [program, f"--bar={fmt}"]
        status = os.path.join(runtime, "zarnivel", "status.json")
        run_once(argv, env)  # the ledger and the status file exist from here on

        scans, fresh, floor = [], [], []
        for _ in range(runs):
            if os.path.exists(status):
                os.remove(status)
            scans.append(run_once(argv, env))  # writes the file again
            os.utime(status)
            fresh.append(run_once(argv, env))
            floor.append(run_once(["/bin/true"], env))
        print(f"{runs} runs of {' '.join(os.path.basename(a) for a in argv)}")
        summary("with status file", fresh)
        summary("without (scan)", scans)
        summary("/bin/true", floor)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
