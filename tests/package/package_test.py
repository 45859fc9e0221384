#!/usr/bin/env python3
"""The Debian package of a release build on this machine, as a new user meets it:

1. configures a release with throw-away keys, builds it and makes the .deb with cpack;
2. its desktop entry starts /usr/bin/ombrax-launcher and passes desktop-file-validate;
3. installs it with dpkg; the desktop's default handler for x-scheme-handler/ombrax is then the
   packaged entry, before and after the launcher has run (it writes no per-user entry of its own);
4. starts /usr/bin/ombrax-launcher on a private X display with a tray, closes its window to the
   tray, opens an ombrax:// play link with `gio open` and sees it reach that launcher: the desktop
   starts the packaged entry, which hands the link to the running launcher, and that one shows its
   window again;
5. removes the package and finds nothing of it left: no file, no link handler, no process.

It installs the real package as root, so only one such test runs on a machine at a time (a lock
file), and it leaves the machine as it found it.
"""
import argparse
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import (Failure, Stack, XEmbedTrayHost, check, enter_session, is_viewable, mapped_window,  # noqa: E402
                     send_delete_request, start_display, wait_until)
from keys import make_keys, release_settings  # noqa: E402

PACKAGE = "ombrax-launcher"
APP_ID = "com.ombrax.launcher"
LAUNCHER = "/usr/bin/ombrax-launcher"
LOCK = "/tmp/ombrax-package-test.lock"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def installed():
    out = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE])
    return out.returncode == 0 and "install ok installed" in out.stdout


def dpkg(*args):
    """dpkg, waiting while another program (apt) holds the package database."""
    deadline = time.monotonic() + 900
    while True:
        out = run(["dpkg", *args], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if out.returncode == 0 or "lock" not in out.stderr or time.monotonic() > deadline:
            return out
        time.sleep(2)


def build_package(a, work):
    game, update = make_keys(a.publisher, os.path.join(work, "keys"))
    build = os.path.join(work, "build")
    args = ["cmake", "-S", a.source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DOMBRAX_SANITIZE=OFF", "-DOMBRAX_FUZZ=OFF"]
    args += [f"-D{k}={v}" for k, v in release_settings(game, update).items()]
    out = run(args)
    check(out.returncode == 0, f"configuring the release failed:\n{out.stdout[-3000:]}{out.stderr[-3000:]}")
    out = run(["cmake", "--build", build, "--target", "ombrax-launcher", "ombrax"])
    check(out.returncode == 0, f"building the release failed:\n{out.stdout[-5000:]}{out.stderr[-3000:]}")
    for old in glob.glob(os.path.join(build, "*.deb")):
        os.unlink(old)
    out = run(["cpack", "-G", "DEB"], cwd=build)
    check(out.returncode == 0, f"cpack failed:\n{out.stdout[-3000:]}{out.stderr[-3000:]}")
    debs = glob.glob(os.path.join(build, "*.deb"))
    check(len(debs) == 1, f"cpack made {debs}")
    return debs[0]


def package_files(deb):
    """The paths the package installs (files and links, not folders)."""
    out = run(["dpkg-deb", "-c", deb])
    check(out.returncode == 0, out.stderr)
    paths = []
    for line in out.stdout.splitlines():
        mode, path = line.split()[0], line.split(None, 5)[5].split(" -> ")[0]
        if not mode.startswith("d"):
            paths.append(path[1:] if path.startswith("./") else path)
    return paths


def default_handler(env, mime):
    out = run(["gio", "mime", mime], env=env)
    for line in out.stdout.splitlines():
        if line.startswith("Default application"):
            return line.rsplit(":", 1)[1].strip()
    return None


def user_env(work):
    """A new user: empty home, data, config and runtime folders; the system's data folders."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("OMBRAX_") and k != "XDG_DATA_DIRS"}
    for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CONFIG_HOME", "home/.config"),
                     ("XDG_CACHE_HOME", "home/.cache"), ("XDG_RUNTIME_DIR", "run")):
        env[key] = os.path.join(work, sub)
        os.makedirs(env[key], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--publisher", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--artifacts", required=True)
    a = p.parse_args()
    enter_session(__file__)
    check(os.geteuid() == 0, "the package test installs a package and must run as root")
    os.makedirs(a.work, exist_ok=True)
    os.makedirs(a.artifacts, exist_ok=True)

    # 1-2. The package and its desktop entry.
    deb = build_package(a, a.work)
    files = package_files(deb)
    entry_path = f"/usr/share/applications/{APP_ID}.desktop"
    check(LAUNCHER in files and entry_path in files, f"package contents: {files}")
    check("/usr/bin/ombrax-publish" not in files, "the maker's publishing tool is in the players' package")
    # Every text of the launcher is Korean: a face that covers Hangul comes with the package.
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    check("fonts-noto-cjk | fonts-nanum" in depends, f"Depends: {depends}")
    unpacked = os.path.join(a.work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    check(run(["dpkg-deb", "-x", deb, unpacked]).returncode == 0, "dpkg-deb -x failed")
    entry = os.path.join(unpacked, entry_path.lstrip("/"))
    with open(entry) as f:
        text = f.read()
    check(f"\nExec={LAUNCHER} %u\n" in text, f"desktop entry:\n{text}")
    out = run(["desktop-file-validate", entry])
    check(out.returncode == 0 and not out.stdout.strip(), f"desktop-file-validate: {out.stdout}{out.stderr}")

    lock = open(LOCK, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    check(not installed(), f"{PACKAGE} is already installed on this machine; the test leaves it alone")
    stack = Stack()
    launcher = None
    try:
        # 3. Installed: the packaged entry handles the scheme for a user who never ran the launcher.
        out = dpkg("-i", deb)
        check(out.returncode == 0, f"dpkg -i failed:\n{out.stdout}{out.stderr}")
        work = os.path.join(a.work, "user")
        shutil.rmtree(work, ignore_errors=True)
        env = user_env(work)
        user_entry = os.path.join(env["XDG_DATA_HOME"], "applications", f"{APP_ID}.desktop")
        check(default_handler(env, "x-scheme-handler/ombrax") == f"{APP_ID}.desktop",
              f"default handler before the first start: {run(['gio', 'mime', 'x-scheme-handler/ombrax'], env=env).stdout}")

        # 4. The installed launcher on its own display; a link opened by the desktop reaches it.
        start_display(stack)
        env["DISPLAY"] = os.environ["DISPLAY"]
        with open(os.path.join(a.artifacts, "package-launcher.stderr.txt"), "wb") as err:
            launcher = subprocess.Popen([LAUNCHER], env=env, stdout=subprocess.DEVNULL, stderr=err)

        def alive():
            check(launcher.poll() is None, f"the installed launcher ended with code {launcher.returncode}")
        window = wait_until("the installed launcher's window", lambda: mapped_window("OMBRAX"), 90, alive)
        tray = XEmbedTrayHost()
        send_delete_request(window)
        wait_until("the window to hide to the tray", lambda: not is_viewable(window), 30, alive)
        out = run(["gio", "open", "ombrax://play/duskmarch"], env=env)
        check(out.returncode == 0, f"gio open failed: {out.stderr}")
        wait_until("the link to reach the launcher (its window shown again)", lambda: is_viewable(window), 60, alive)
        tray.close()
        check(not os.path.exists(user_entry), "the installed launcher wrote a per-user desktop entry")
        check(default_handler(env, "x-scheme-handler/ombrax") == f"{APP_ID}.desktop", "default handler changed")
        check(launcher.poll() is None, "the launcher ended after the link")

        launcher.send_signal(signal.SIGTERM)
        check(launcher.wait(timeout=30) == 0, f"the launcher ended with code {launcher.returncode}")
        launcher = None

        # 5. Removed: nothing of the package is left.
        out = dpkg("--purge", PACKAGE)
        check(out.returncode == 0, f"dpkg --purge failed:\n{out.stdout}{out.stderr}")
        check(not installed(), "the package is still installed")
        left = [f for f in files if os.path.lexists(f)]
        check(not left, f"left after removal: {left}")
        check(default_handler(env, "x-scheme-handler/ombrax") is None,
              f"a handler is left: {run(['gio', 'mime', 'x-scheme-handler/ombrax'], env=env).stdout}")
        procs = run(["pgrep", "-f", LAUNCHER]).stdout.split()
        check(not procs, f"launcher processes left: {procs}")
        print("package test passed")
        return 0
    finally:
        if launcher is not None and launcher.poll() is None:
            launcher.kill()
            launcher.wait()
        stack.close()
        if installed():
            dpkg("--purge", PACKAGE)
        lock.close()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
