#!/usr/bin/env python3
"""The first complete cost after the app's start, beside `cat` of the files it has to read.

Seeds a Claude projects folder with usage_bench's generator (2,000 transcripts, 1 GB), moves the
modification time of all but the newest WINDOW files to 60 days ago, so that only those fall in
the usage watcher's window, then starts tollvane-harness on a fresh data folder (every start-up
step running: the index, the monitor, the team and phone workers beside the watcher) and asks
`get_vault` until it answers "scanning": false. Prints that time from the harness's start, the
CPU the harness used until then, its peak memory, and `cat` of the window's files (warm, best of
three); then the time until the transcript index's first build is complete (its cache file is
written), beside `cat` of the files the index reads (all of the folder's, within its 90 days).

  first_cost.py BUILD [--files N] [--mb M] [--window W] [--dir DIR]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path


def seed(build: Path, home: Path, files: int, mb: int, window: int) -> list:
    projects = home / ".claude" / "projects"
    if not (home / "expected.txt").exists():
        subprocess.run([str(build / "usage_bench"), "--files", str(files), "--mb", str(mb), "--rounds", "1",
                        "--dir", str(home), "--keep"], check=True, stdout=subprocess.DEVNULL)
    paths = sorted(projects.rglob("*.jsonl"))
    old = time.time() - 60 * 86400
    # The newest WINDOW files, by name order, keep a recent time a minute apart.
    now = time.time()
    for i, path in enumerate(paths):
        at = now - 60 * (len(paths) - i) if i >= len(paths) - window else old
        os.utime(path, (at, at))
    return paths


def time_cat(paths: list) -> tuple:
    """Best wall time and best CPU time (user + system) of three runs of `cat`."""
    best, best_cpu = None, None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run(["cat", *map(str, paths)], check=True, stdout=subprocess.DEVNULL)
        took = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        best = took if best is None else min(best, took)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best, best_cpu


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def first_cost(build: Path, home: Path) -> dict:
    data = Path(tempfile.mkdtemp(prefix="first-cost-data-"))
    env = dict(os.environ, HOME=str(home), CODEX_HOME=str(home / ".codex"))
    env.pop("CLAUDE_CONFIG_DIR", None)
    start = time.monotonic()
    proc = subprocess.Popen([str(build / "tollvane-harness"), "--data", str(data)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
    done = threading.Event()
    result = {}

    def read():
        for line in proc.stdout:
            try:
                value = json.loads(line)
            except ValueError:
                continue
            ok = value.get("ok") if isinstance(value, dict) else None
            if isinstance(ok, dict) and "first_answer" not in result:
                result["first_answer"] = time.monotonic() - start
            if isinstance(ok, dict) and ok.get("scanning") is False and "monthUsd" in ok:
                result["seconds"] = time.monotonic() - start
                result["monthUsd"] = ok["monthUsd"]
                result["scannedFiles"] = ok.get("scannedFiles")
                done.set()
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    # One call at a time, each answered before the next: the harness reads its lines in order.
    while not done.wait(0.005) and proc.poll() is None:
        proc.stdin.write('{"cmd":"get_vault"}\n')
        proc.stdin.flush()
        if time.monotonic() - start > 600:
            break
    result["cpu"] = cpu_seconds(proc.pid)
    # The index writes its cache, whole through a temporary file, when its first build is done.
    cache = data / "timeline-cache.json"
    while proc.poll() is None and time.monotonic() - start < 600:
        if cache.exists():
            result["index_seconds"] = time.monotonic() - start
            result["index_cpu"] = cpu_seconds(proc.pid)
            break
        time.sleep(0.002)
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                result["peak_mb"] = int(line.split()[1]) / 1024
    proc.stdin.close()
    proc.wait(timeout=120)
    subprocess.run(["rm", "-rf", str(data)], check=False)
    return result


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--mb", type=int, default=1024)
    parser.add_argument("--window", type=int, default=450)
    parser.add_argument("--dir")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    home = Path(args.dir or tempfile.mkdtemp(prefix="first-cost-"))
    paths = seed(build, home, args.files, args.mb, args.window)
    window = paths[len(paths) - args.window:]
    size = sum(p.stat().st_size for p in window)
    cat, cat_cpu = time_cat(window)
    all_size = sum(p.stat().st_size for p in paths)
    all_cat, all_cat_cpu = time_cat(paths)
    got = first_cost(build, home)
    if "seconds" not in got:
        print("the harness never answered get_vault with a finished scan", file=sys.stderr)
        return 1
    print(f"{len(window)} transcripts in the watcher's window, {size / 1e6:.1f} MB; "
          f"{args.files} in the folder; load {os.getloadavg()[0]:.1f}")
    print(f"cat of the window's files: best {cat:.3f} s (CPU {cat_cpu:.3f} s)")
    print(f"first complete get_vault after start: {got['seconds']:.3f} s ({got['seconds'] / cat:.2f} x cat), "
          f"{got['scannedFiles']} files, ${got['monthUsd']:.6f}")
    print(f"first answer of get_vault (start-up done): {got.get('first_answer', 0):.3f} s after start")
    print(f"harness CPU until then: {got['cpu']:.2f} s ({got['cpu'] / max(cat_cpu, 1e-3):.2f} x cat's CPU); "
          f"peak resident memory {got.get('peak_mb', 0):.1f} MB")
    print(f"cat of the index's files: {len(paths)} transcripts, {all_size / 1e6:.1f} MB, best {all_cat:.3f} s "
          f"(CPU {all_cat_cpu:.3f} s)")
    if "index_seconds" in got:
        print(f"first index build done after start: {got['index_seconds']:.3f} s "
              f"({got['index_seconds'] / all_cat:.2f} x cat), harness CPU until then {got['index_cpu']:.2f} s")
    else:
        print("the index never finished its first build", file=sys.stderr)
        return 1
    if not args.dir:
        subprocess.run(["rm", "-rf", str(home)], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
