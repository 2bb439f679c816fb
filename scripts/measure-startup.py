#!/usr/bin/env python3
"""Measures the application's start-up and memory under a private Xvfb display.

    scripts/measure-startup.py [--app build/app/selkwarden] [--runs 7] [--settle 2]
        [--compare-app LABEL PATH]... [--variant LABEL ENV=VALUE...]... [--no-reference]

Spawn to first page script: from just before the process is spawned to the moment the page's
module scripts have run (DOMContentLoaded starts), read from the page's own performance
timings by a probe that is preloaded for the measurement only. Memory: PSS of the UI process
and of its web and network processes, read from /proc/PID/smaps_rollup once the page has
loaded and `--settle` seconds have passed. Each run gets empty HOME and XDG directories; all
share one session bus, as on a desktop.

Beside the application it builds and measures a reference, a minimal WebKitGTK window
(scripts/measure-startup-reference.c) that loads a one-line page, and reports the application's
time as a ratio to it, taken per round. Other builds (--compare-app) and the application under
other environment (--variant; see the probe for the overrides it reads) run in the same rounds,
interleaved, so that figures measured together can be compared on a loaded machine.
"""
import argparse
import array
import collections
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


def start_session_bus():
    """A desktop session has a bus; without one GLib would start a bus of its own through
    dbus-launch on the first use (the application's single-instance check), a cost no desktop
    pays. Every subject runs with this one."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError("the session bus did not start")
    return bus, address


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


def alive(pid):
    """True while the process exists and is not a zombie (a zombie holds no memory)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def file_frames(pid, page, wanted=None):
    """Anonymous PSS (KiB) and the page frames of the resident file-mapped pages of a process;
    frames limited to `wanted` when given. None when the frame numbers are hidden (not root)."""
    anon, frames = 0, []
    with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        mapping = None
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                mapping = (start, end, fields[4] != "0")
            elif fields[0] == "Pss:" and mapping:
                start, end, from_file = mapping
                if not from_file:
                    anon += int(fields[1])
                    continue
                if int(fields[1]) == 0:
                    continue
                pagemap.seek(start // page * 8)
                entries = array.array("Q")
                entries.frombytes(pagemap.read((end - start) // page * 8))
                for e in entries:
                    if e >> 63:
                        pfn = e & ((1 << 55) - 1)
                        if pfn == 0:
                            return None
                        if wanted is None or pfn in wanted:
                            frames.append(pfn)
    return anon, frames


def maps_webkit(pid):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return any("libwebkit2gtk" in line or "libjavascriptcoregtk" in line for line in f)
    except OSError:
        return False


def pss_alone_kib(pids):
    """PSS of each process as if no other WebKit program ran: a page shared with another WebKit
    program (another helper's tests, say) is divided among its other mappers only. Plain PSS
    shrinks on a busy machine for that reason. Needs page frame numbers and /proc/kpagecount
    (root); None without them."""
    page = os.sysconf("SC_PAGE_SIZE")
    try:
        own = {pid: file_frames(pid, page) for pid in pids}
    except OSError:
        return None
    if any(v is None for v in own.values()):
        return None
    wanted = {f for _, frames in own.values() for f in frames}
    foreign = collections.Counter()
    ours = set(pids)
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours and maps_webkit(entry):
            try:
                found = file_frames(entry, page, wanted)
            except OSError:
                continue
            if found:
                foreign.update(found[1])
    mappers = {}
    try:
        with open("/proc/kpagecount", "rb") as counts:
            for f in wanted:
                counts.seek(f * 8)
                total = int.from_bytes(counts.read(8), "little")
                mappers[f] = max(1, total - foreign[f])
    except OSError:
        return None
    return {pid: anon + sum(page / 1024 / mappers[f] for f in frames)
            for pid, (anon, frames) in own.items()}


def process_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        return os.path.basename(argv0) or "?"
    except OSError:
        return "?"


def one_run(argv, extra_env, probe, display, bus_address, settle, timeout):
    home = tempfile.mkdtemp(prefix="selkwarden-measure-")
    out = os.path.join(home, "timings.json")
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address, HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               LD_PRELOAD=probe, SELKWARDEN_MEASURE_OUT=out, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    env.update(extra_env)
    spawned_ms = time.time() * 1000.0
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        deadline = time.time() + timeout
        while not (os.path.exists(out) and os.path.getsize(out) > 0):
            if proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("%s: the page did not load (exit status %s)" % (argv[0], proc.poll()))
            time.sleep(0.01)
        time.sleep(0.05)
        with open(out) as f:
            timings = json.load(f)
        if timings.get("domContentLoaded") is None:
            raise RuntimeError("%s: no page timings: %s" % (argv[0], timings))
        time.sleep(settle)
        pids = descendants(proc.pid)
        memory, alone = {}, {}
        alone_kib = pss_alone_kib(pids)
        for pid in pids:
            name = "UI" if pid == proc.pid else process_name(pid)
            kib = pss_kib(pid)
            if kib is not None:
                memory[name] = memory.get(name, 0) + kib
                if alone_kib is not None:
                    alone[name] = alone.get(name, 0) + alone_kib[pid]
        script_ms = timings["origin"] + timings["domContentLoaded"] - spawned_ms
        return script_ms, memory, alone
    finally:
        family = descendants(proc.pid)
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        # WebKit's processes outlive the UI briefly; while they live, the next run shares their
        # pages and shows too small a PSS.
        deadline = time.time() + 5
        while any(alive(pid) for pid in family) and time.time() < deadline:
            time.sleep(0.02)
        for pid in family:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(home, ignore_errors=True)


def build_reference(work):
    """The minimal window the application is compared with, and its one-line page."""
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    binary = os.path.join(work, "measure-startup-reference")
    subprocess.run(["cc", "-O2", "-o", binary, os.path.join(HERE, "measure-startup-reference.c"),
                    *flags], check=True)
    page = os.path.join(work, "reference.html")
    with open(page, "w") as f:
        f.write('<!doctype html><title>reference</title><script>document.title += "!"</script>\n')
    return [binary, "file://" + page]


def mib(kib):
    return f"{kib / 1024:.1f}"


def main():
    parser = argparse.ArgumentParser(
        description="Start-up time and memory of the application beside a minimal WebKitGTK window.")
    parser.add_argument("--app", default=os.path.join(HERE, "..", "build", "app", "selkwarden"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--no-reference", action="store_true",
                        help="do not build and measure the minimal window")
    parser.add_argument("--compare-app", nargs=2, action="append", default=[], metavar=("LABEL", "PATH"),
                        help="another build of the application, measured in the same rounds")
    parser.add_argument("--variant", nargs="+", action="append", default=[], metavar="LABEL ENV=VALUE",
                        help="the application with extra environment, e.g. a probe override: "
                             "--variant webgl SELKWARDEN_MEASURE_SETTINGS=enable-webgl=true")
    args = parser.parse_args()
    app = os.path.abspath(args.app)
    subjects = [("app", [app], {})]
    for label, path in args.compare_app:
        subjects.append((label, [os.path.abspath(path)], {}))
    for label, *pairs in args.variant:
        env = dict(pair.split("=", 1) for pair in pairs)
        subjects.append((label, [app], env))
    for _, argv, _ in subjects:
        if not os.access(argv[0], os.X_OK):
            sys.exit(f"not an executable: {argv[0]}")

    work = tempfile.mkdtemp(prefix="selkwarden-measure-probe-")
    xvfb = bus = None
    try:
        probe = build_probe(work)
        if not args.no_reference:
            subjects.append(("reference", build_reference(work), {}))
        xvfb, display = start_display(work)
        bus, bus_address = start_session_bus()
        results = {label: [] for label, _, _ in subjects}
        # Interleaved, each round in another order: a machine that grows busier or quieter during
        # the measurement then weighs on every subject alike.
        for i in range(args.runs):
            shift = i % len(subjects)
            for label, argv, env in subjects[shift:] + subjects[:shift]:
                ms, memory, alone = one_run(argv, env, probe, display, bus_address, args.settle,
                                            args.timeout)
                results[label].append((ms, memory, alone))
                print(f"round {i + 1} {label}: spawn to first page script {ms:.0f} ms; PSS "
                      + ", ".join(f"{k} {mib(v)}" for k, v in sorted(memory.items()))
                      + "; alone " + ", ".join(f"{k} {mib(v)}" for k, v in sorted(alone.items())),
                      flush=True)
        report(subjects, results, args.runs)
    finally:
        for server in (bus, xvfb):
            if server:
                server.terminate()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


def report(subjects, results, runs):
    reference = results.get("reference")
    for column, title in [(2, "PSS alone (as if no other WebKit program ran)"),
                          (1, "PSS as measured (shrinks while other WebKit programs run)")]:
        rows_of = {label: [(r[0], r[column]) for r in rows] for label, rows in results.items()}
        if not any(m for rows in rows_of.values() for _, m in rows):
            continue
        names = ["UI", "WebKitWebProcess", "WebKitNetworkProcess"]
        names += sorted({k for rows in rows_of.values() for _, m in rows for k in m} - set(names))
        print(f"\n{title}; medians of {runs} interleaved rounds, MiB and ms:\n")
        print("| subject | spawn to first page script | x reference | "
              + " | ".join(f"PSS {n}" for n in names) + " | PSS total |")
        print("|---" * (len(names) + 4) + "|")
        for label, _, _ in subjects:
            rows = rows_of[label]
            ms = statistics.median(t for t, _ in rows)
            ratio = "-"
            if reference and label != "reference":
                # Per round, so both figures of a ratio saw the same load.
                ratio = f"{statistics.median(t / r[0] for (t, _), r in zip(rows, reference)):.2f}"
            cells = []
            for n in names:
                values = [m[n] for _, m in rows if n in m]
                cells.append(mib(statistics.median(values)) if values else "-")
            total = statistics.median(sum(m.values()) for _, m in rows)
            print(f"| {label} | {ms:.0f} | {ratio} | " + " | ".join(cells) + f" | {mib(total)} |")
        base = rows_of["app"]
        if len(subjects) > 1:
            print("\nagainst the application, medians of per-round differences (subject - app):\n")
            print("| subject | time ms | PSS total MiB |")
            print("|---|---|---|")
            for label, _, _ in subjects[1:]:
                rows = rows_of[label]
                dt = statistics.median(t - b for (t, _), (b, _) in zip(rows, base))
                dm = statistics.median(sum(m.values()) - sum(bm.values())
                                       for (_, m), (_, bm) in zip(rows, base))
                print(f"| {label} | {dt:+.0f} | {dm / 1024:+.1f} |")


if __name__ == "__main__":
    main()
