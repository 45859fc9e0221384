#!/usr/bin/env python3
"""Closing the window on a desktop with and without a tray host.

1. No tray host (a plain desktop without a panel tray): a close request ends the launcher with code 0,
   so no process is left that the user can neither see nor quit. The icon the tray and the desktop
   entry name lies in the launcher's cache folder, not in the user's icon theme.
2. A tray host appears while the launcher runs: a close request hides the window and the launcher
   lives on; a second start shows the window again.
3. The tray host goes away: the next close request ends the launcher with code 0.

    tray_host_test.py --launcher PATH [--artifacts DIR]
"""
import os
import shutil
import subprocess

import harness
from harness import check


def run(exe, artifacts):
    stack = harness.Stack()
    work = harness.make_work_dir("ombrax-tray-")
    host = None
    try:
        harness.start_display(stack)
        app_id = f"com.ombrax.launcher.e2etray{os.getpid()}"
        dead = f"https://127.0.0.1:{harness.unused_loopback_port()}"
        env = harness.launcher_env(work, app_id, {
            "OMBRAX_PATCH_BASE_URL": dead, "OMBRAX_ACCOUNT_API_URL": dead, "OMBRAX_SIGNIN_URL": dead + "/signin"})
        dump = os.path.join(work, "page-state.json")

        # 1. No tray host: closing ends the launcher.
        first = harness.Launcher(exe, env, artifacts, "tray-none", [], dump)
        stack.add(first.proc)
        first.wait_ready()
        # The icon lives in the launcher's own cache folder (named by its desktop entry), never in the
        # user's icon theme, where it would outlive the launcher.
        icon = os.path.join(env["LOCALAPPDATA"], "Programs", "OMBRAX", ".cache", app_id + ".png")
        check(os.path.isfile(icon), "no icon in the launcher's cache folder")
        themed = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(env["XDG_DATA_HOME"], "icons"))
                  for f in files]
        check(not themed, f"the launcher wrote into the user's icon theme: {themed}")
        with open(os.path.join(env["XDG_DATA_HOME"], "applications", app_id + ".desktop"), encoding="utf-8") as f:
            check(f"\nIcon={icon}\n" in f.read(), "the desktop entry does not name the icon file")
        harness.send_delete_request(first.window())
        check(first.proc.wait(timeout=30) == 0, f"exit code {first.proc.returncode} after a close without a tray")
        first.check_stderr()

        # 2. A tray host appears: closing hides to the tray; a second start shows the window again.
        second = harness.Launcher(exe, env, artifacts, "tray-host", [], dump)
        stack.add(second.proc)
        second.wait_ready()
        window = second.window()
        host = harness.XEmbedTrayHost()
        harness.send_delete_request(window)
        harness.wait_until("the window to hide", lambda: not harness.is_viewable(window), 15, second.alive)
        again = subprocess.run([exe], env=env, capture_output=True, timeout=60)
        check(again.returncode == 0, f"second start ended with code {again.returncode}")
        harness.wait_until("the window to show again", lambda: harness.is_viewable(window), 15, second.alive)

        # 3. The tray host goes: closing ends the launcher.
        host.close()
        host = None
        harness.send_delete_request(window)
        check(second.proc.wait(timeout=30) == 0, f"exit code {second.proc.returncode} after the tray went away")
        second.check_stderr()
    finally:
        if host is not None:
            host.close()
        stack.close()
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    harness.main(__file__, lambda args, artifacts: run(args.launcher, artifacts), ["launcher"])
