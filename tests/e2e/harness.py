"""Shared pieces of the end-to-end launcher tests: a private X display, the development servers, the
publisher and demo game, launcher processes with their page-state dump, real pointer clicks and
screenshots.

Every test gets an X server of its own (Xvfb picks a free display number itself), so windows of
tests running side by side never overlap and pointer input reaches only the launcher under test.
The D-Bus session and the unlocked keyring come from scripts/session.sh, which the test scripts
run themselves under when no session bus is present.
"""
import argparse
import hashlib
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

from smoke_test import (Failure, XEmbedTrayHost, check, check_stderr_file, click_tray_item,  # noqa: F401
                        end_process, is_viewable, launcher_log, mapped_window, print_launcher_logs, read_state,
                        send_delete_request, tray_menu, unused_loopback_port, window_info, x_windows)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SESSION = os.path.join(ROOT, "scripts", "session.sh")
DEVSERVER = os.path.join(ROOT, "tools", "devserver", "devserver.py")
MAKE_DEMO = os.path.join(ROOT, "tools", "demo-game", "make_demo.py")
GAME_KEY = os.path.join(ROOT, "tests", "keys", "game_private.pem")
FOOTER = "OMBRAX Launcher v0.4.1"


def enter_session(script):
    """Runs script again inside scripts/session.sh when there is no session bus (or no display)."""
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS") and os.environ.get("DISPLAY"):
        return
    os.execv(SESSION, [SESSION, sys.executable, os.path.abspath(script)] + sys.argv[1:])


def main(script, run, programs):
    """The command line every end-to-end test shares: --NAME PATH for each of `programs` (made
    absolute, read as args.NAME with "-" as "_") and --artifacts DIR, whose "e2e" folder is made and
    passed on. Runs `run(args, artifacts)` inside a session (enter_session); a failure exits with 1."""
    parser = argparse.ArgumentParser()
    for name in programs:
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "artifacts"))
    args = parser.parse_args()
    enter_session(script)
    for name in programs:
        attr = name.replace("-", "_")
        setattr(args, attr, os.path.abspath(getattr(args, attr)))
    artifacts = os.path.join(os.path.abspath(args.artifacts), "e2e")
    os.makedirs(artifacts, exist_ok=True)
    try:
        run(args, artifacts)
    except (Failure, subprocess.TimeoutExpired) as e:
        print(f"FAIL: {e}", file=sys.stderr)
        print_launcher_logs()
        sys.exit(1)


def wait_until(what, predicate, timeout, alive=None, step=0.2):
    """Polls predicate() until it returns a true value. alive() (optional) fails the wait early."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if alive is not None:
            alive()
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout}s waiting for {what}")
        time.sleep(step)


class Stack:
    """Processes and temporary state to take down at the end, newest first."""

    def __init__(self):
        self.procs = []

    def add(self, proc):
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            end_process(proc, timeout=10)


def start_display(stack):
    """A private Xvfb; sets DISPLAY for this process and its children."""
    read_fd, write_fd = os.pipe()
    proc = stack.add(subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    check(number.strip().isdigit(), f"Xvfb did not report a display (exit code {proc.poll()})")
    os.environ["DISPLAY"] = ":" + number.strip().decode()
    return os.environ["DISPLAY"]


def screenshot(artifacts, name):
    path = os.path.join(artifacts, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# ---------------------------------------------------------------------------------------------
# Development servers, publisher, demo game.

class Servers:
    def __init__(self, stack, work):
        self.state_dir = os.path.join(work, "servers")
        self.publish_root = os.path.join(work, "publish")
        os.makedirs(self.publish_root, exist_ok=True)
        log = open(os.path.join(work, "devserver.log"), "wb")
        self.proc = stack.add(subprocess.Popen(
            [sys.executable, DEVSERVER, "--state-dir", self.state_dir, "--publish-root", self.publish_root],
            stdout=log, stderr=subprocess.STDOUT))
        ports_file = os.path.join(self.state_dir, "ports.json")

        def alive():
            check(self.proc.poll() is None, f"devserver ended with code {self.proc.returncode}")
        wait_until("the development servers", lambda: os.path.isfile(ports_file), 30, alive)
        with open(ports_file) as f:
            ports = json.load(f)
        self.ca = ports["ca"]
        self.patch = f"https://127.0.0.1:{ports['patch']}"
        self.account = f"https://127.0.0.1:{ports['account']}"
        self._tls = ssl.create_default_context(cafile=self.ca)

    def control(self, base, path, body=None):
        data = json.dumps(body if body is not None else {}).encode()
        request = urllib.request.Request(base + "/_control/" + path, data=data, method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self._tls, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def launcher_env(self):
        return {
            "OMBRAX_PATCH_BASE_URL": self.patch,
            "OMBRAX_ACCOUNT_API_URL": self.account,
            "OMBRAX_SIGNIN_URL": self.account + "/signin",
            "OMBRAX_WEB_ORIGIN": self.account,
            "OMBRAX_CA_FILE": self.ca,
        }


def make_game(demo_game, out, version, megabytes):
    made = subprocess.run([sys.executable, MAKE_DEMO, "--exe", demo_game, "--out", out, "--version", version,
                           "--megabytes", str(megabytes)], capture_output=True, text=True)
    check(made.returncode == 0, f"laying out the demo game {version} failed: {made.stderr.strip()}")


def publish(publisher, game_dir, publish_root, version):
    out = subprocess.run([publisher, "release", game_dir, publish_root, "--game", "duskmarch",
                          "--version", version, "--key", GAME_KEY], capture_output=True, text=True)
    check(out.returncode == 0, f"publishing {version} failed: {out.stderr.strip()}")


# ---------------------------------------------------------------------------------------------
# Launcher processes.

def launcher_env(work, app_id, extra=None):
    """The environment of a launcher under test: its own data, config and install folders."""
    env = dict(os.environ)
    env.update({
        "OMBRAX_APP_ID": app_id,
        "LOCALAPPDATA": os.path.join(work, "localappdata"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        # GTK and WebKit keep process-lifetime allocations that the leak checker would report.
        "ASAN_OPTIONS": ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"])),
    })
    env.update(extra or {})
    for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA"):
        os.makedirs(env[key], exist_ok=True)
    return env


class Launcher:
    """One `ombrax-launcher` process; its page is observed through the page-state dump."""

    def __init__(self, exe, env, artifacts, name, args=(), dump=None):
        self.name = name
        self.dump = dump
        if dump is not None:
            env = dict(env, OMBRAX_AUTOMATION_DUMP=dump)
            try:
                os.unlink(dump)
            except FileNotFoundError:
                pass
        self.stderr_path = launcher_log(os.path.join(artifacts, name + ".stderr.txt"))
        with open(os.path.join(artifacts, name + ".stdout.txt"), "wb") as out, \
                open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([exe, *args], env=env, stdout=out, stderr=err)
        self.started = time.monotonic()

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        check(self.proc.poll() is None, f"{self.name} ended (code {self.proc.returncode}); see {self.stderr_path}")

    def state(self):
        return read_state(self.dump) or {}

    def wait_state(self, what, predicate, timeout=30):
        """Waits until predicate(state) is true for a fresh dump; returns that state."""
        def probe():
            s = self.state()
            return s if s and predicate(s) else None
        return wait_until(what, probe, timeout, self.alive)

    def wait_ready(self, timeout=90):
        """The page loaded, found the host bridge and drew the launcher version."""
        return self.wait_state("the page to be ready", lambda s: s.get("lver") == FOOTER, timeout)

    def window(self, timeout=10):
        return wait_until("a mapped window named OMBRAX", lambda: mapped_window("OMBRAX"), timeout, self.alive)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"{self.name} did not end within {timeout}s of signal {sig}")

    def check_stderr(self):
        check_stderr_file(self.stderr_path, self.name)


def history(state, key):
    return (state.get("history") or {}).get(key) or []


def window_origin(window):
    info = window_info(window)
    return int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])


def click_box(window, box, what, clicks=1):
    """A real pointer click (or `clicks` in quick succession, a double click for 2) at the centre of
    a page element's box (viewport CSS pixels)."""
    check(box and box["w"] > 0 and box["h"] > 0, f"{what} has no visible box: {box}")
    ox, oy = window_origin(window)
    x, y = ox + int(box["x"] + box["w"] / 2), oy + int(box["y"] + box["h"] / 2)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    time.sleep(0.1)
    subprocess.run(["xdotool", "click", "--repeat", str(clicks), "--delay", "80", "1"], check=True)


def make_work_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
