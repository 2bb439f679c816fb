#!/usr/bin/env python3
"""Starts the executable with WebKit's remote inspector variables naming free loopback ports and
checks what listens there: whoever reaches the inspector scripts the page.

    remote_inspector_test.py <selkwarden executable> <ON | OFF: whether it is a test build>

A release build listens on neither address. A test build keeps WEBKIT_INSPECTOR_SERVER, which
WebKitWebDriver's automation needs, and nothing else.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

APP, TEST_BUILD = sys.argv[1], sys.argv[2].upper() in ("ON", "1", "TRUE", "YES")
INSPECTOR_VARIABLES = ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER")
# On a build that serves the inspector, the port listens by the time the web process has started
# (measured: at most 0.1 s later); a port that must stay closed is watched this long beyond that.
OBSERVE_SECONDS = 3
# Bounds on waits for what must come, far beyond what it takes on a busy machine.
START_TIMEOUT = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(probe, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.05)
    raise AssertionError(f"{what} not within {timeout} s")


def process_tree(root):
    """The pids of root and its descendants."""
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    todo.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return pids


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def socket_inodes(pids):
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    return inodes


def listens(pids, port):
    """Whether one of pids holds a listening TCP socket on port."""
    ours = socket_inodes(pids)
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port and inode in ours:
                    return True
    return False


class RemoteInspector(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        read, write = os.pipe()
        cls.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            cls.xvfb.kill()
            raise AssertionError("Xvfb did not start")
        cls.display = f":{number}"

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait(timeout=10)

    def start(self, variable, port, home):
        env = {k: v for k, v in os.environ.items() if k not in INSPECTOR_VARIABLES}
        env.update(
            DISPLAY=self.display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
            # A bus that does not exist: GLib would otherwise start one that outlives the test.
            DBUS_SESSION_BUS_ADDRESS="disabled:", HOME=home,
            XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
            XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=home)
        env[variable] = f"127.0.0.1:{port}"
        output = open(os.path.join(home, "output.txt"), "wb")
        app = subprocess.Popen([APP], env=env, start_new_session=True, stdout=output,
                               stderr=subprocess.STDOUT)
        output.close()
        return app

    @staticmethod
    def end(app):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(app.pid, sig)
            except ProcessLookupError:
                break
            try:
                app.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                pass

    def test_inspector_addresses(self):
        # variable, whether the build listens there
        cases = [
            ("WEBKIT_INSPECTOR_SERVER", TEST_BUILD),
            ("WEBKIT_INSPECTOR_HTTP_SERVER", False),
        ]
        for variable, kept in cases:
            with self.subTest(variable=variable), tempfile.TemporaryDirectory() as home:
                port = free_port()
                app = self.start(variable, port, home)
                try:
                    self.check(app, variable, port, kept)
                except AssertionError as failure:
                    with open(os.path.join(home, "output.txt"), errors="replace") as f:
                        raise AssertionError(f"{failure}\n--- the application's output ---\n"
                                             f"{f.read()[-4000:]}") from None
                finally:
                    self.end(app)

    def check(self, app, variable, port, kept):
        def web_process():
            self.assertIsNone(app.poll(), "the application ended")
            return any(command_name(p).startswith("WebKitWebProces")
                       for p in process_tree(app.pid))
        wait_until(web_process, START_TIMEOUT, "the web process")
        if kept:
            wait_until(lambda: listens(process_tree(app.pid), port), START_TIMEOUT,
                       f"a listener on {variable}'s port")
            return
        deadline = time.monotonic() + OBSERVE_SECONDS
        while time.monotonic() < deadline:
            self.assertIsNone(app.poll(), "the application ended")
            self.assertFalse(listens(process_tree(app.pid), port),
                             f"the application listens on {variable}'s port {port}")
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
