#!/usr/bin/env python3
"""Measures the application's start-up and memory under a private Xvfb display.

    scripts/measure-startup.py [--app build/app/selkwarden] [--runs 7] [--settle 2]

Spawn to first page script: from just before the process is spawned to the moment the page's
module scripts have run (DOMContentLoaded starts), read from the page's own performance
timings by a probe that is preloaded for the measurement only. Memory: PSS of the UI process
and of its web and network processes, read from /proc/PID/smaps_rollup once the page has
loaded and `--settle` seconds have passed. Each run gets empty HOME and XDG directories.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def build_probe(work):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    probe = os.path.join(work, "probe.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", probe,
                    os.path.join(HERE, "measure-startup-probe.c"), *flags, "-ldl"], check=True)
    return probe


def start_display(work):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def process_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        return os.path.basename(argv0) or "?"
    except OSError:
        return "?"


def one_run(app, probe, display, settle, timeout):
    home = tempfile.mkdtemp(prefix="selkwarden-measure-")
    out = os.path.join(home, "timings.json")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               LD_PRELOAD=probe, SELKWARDEN_MEASURE_OUT=out, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    spawned_ms = time.time() * 1000.0
    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        deadline = time.time() + timeout
        while not (os.path.exists(out) and os.path.getsize(out) > 0):
            if proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("the page did not load (exit status %s)" % proc.poll())
            time.sleep(0.01)
        time.sleep(0.05)
        with open(out) as f:
            timings = json.load(f)
        time.sleep(settle)
        memory = {}
        for pid in descendants(proc.pid):
            name = process_name(pid)
            kib = pss_kib(pid)
            if kib is not None:
                memory[name] = memory.get(name, 0) + kib
        script_ms = timings["origin"] + timings["domContentLoaded"] - spawned_ms
        return script_ms, memory
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=os.path.join(HERE, "..", "build", "app", "selkwarden"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()
    app = os.path.abspath(args.app)
    if not os.access(app, os.X_OK):
        sys.exit(f"not an executable: {app}")

    work = tempfile.mkdtemp(prefix="selkwarden-measure-probe-")
    xvfb = None
    try:
        probe = build_probe(work)
        xvfb, display = start_display(work)
        times, memories = [], []
        for i in range(args.runs):
            ms, memory = one_run(app, probe, display, args.settle, args.timeout)
            times.append(ms)
            memories.append(memory)
            print(f"run {i + 1}: spawn to first page script {ms:.0f} ms; PSS "
                  + ", ".join(f"{k} {v / 1024:.1f} MiB" for k, v in sorted(memory.items())))
        print(f"median spawn to first page script: {statistics.median(times):.0f} ms over {len(times)} runs")
        names = sorted({k for m in memories for k in m})
        for name in names:
            values = [m[name] for m in memories if name in m]
            print(f"median PSS {name}: {statistics.median(values) / 1024:.1f} MiB")
        total = [sum(m.values()) for m in memories]
        print(f"median PSS all processes: {statistics.median(total) / 1024:.1f} MiB")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
