#!/usr/bin/env python3
"""Single instance with real launcher processes.

1. A launcher started with a link while none runs becomes the launcher itself and acts on the link
   (a sign-in link it did not start: the page shows the account error), even when its page is
   still loading when the link is handled.
2. A second start with a link while it runs leaves with code 0 at once, opens no window, and the
   first launcher receives the link (the same account error again).
3. After the first launcher is killed with SIGKILL (its socket file stays behind), a new start
   becomes the first launcher: page ready, listening on the socket, rather than hanging or leaving.

    single_instance_test.py --launcher PATH [--artifacts DIR]
"""
import os
import shutil
import signal
import socket
import stat
import subprocess
import time

import harness
from harness import check

LINK = "ombrax://login?code=abc&state=wrong"
NOT_OURS = "런처에서 시작한 로그인이 아니에요. 다시 로그인해 주세요"


def socket_path(app_id):
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    try:
        st = os.lstat(runtime) if runtime.startswith("/") else None
    except OSError:
        st = None
    private = st is not None and stat.S_ISDIR(st.st_mode) and st.st_uid == os.getuid() and stat.S_IMODE(st.st_mode) == 0o700
    folder = runtime if private else f"/tmp/ombrax-{os.getuid()}"
    return os.path.join(folder, app_id + "-sic.sock")


def viewable_launcher_windows():
    return [w for w in harness.x_windows("OMBRAX") if harness.is_viewable(w)]


def listening(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
        except OSError:
            return False
    return True


def run(exe, artifacts):
    stack = harness.Stack()
    work = harness.make_work_dir("ombrax-single-")
    try:
        harness.start_display(stack)
        app_id = f"com.ombrax.launcher.e2e{os.getpid()}"
        # Servers that refuse at once: this test needs none, and nothing may leave the machine.
        dead = f"https://127.0.0.1:{harness.unused_loopback_port()}"
        env = harness.launcher_env(work, app_id, {
            "OMBRAX_PATCH_BASE_URL": dead, "OMBRAX_ACCOUNT_API_URL": dead, "OMBRAX_SIGNIN_URL": dead + "/signin"})
        dump = os.path.join(work, "page-state.json")
        sock = socket_path(app_id)

        # 1. Started with a link while no launcher runs: it is the launcher, and the link (delivered
        #    after start-up) is refused as a sign-in this launcher never began. The page's script is
        #    held back past the link's delivery, as on a slow machine: the event must still arrive.
        slow_page = dict(env, OMBRAX_AUTOMATION_SCRIPT_DELAY_MS="3000")
        first = harness.Launcher(exe, slow_page, artifacts, "single-first", [LINK], dump)
        stack.add(first.proc)
        first.wait_ready()
        window = first.window()
        first.wait_state("the account error for the start link",
                         lambda s: harness.history(s, "toast").count(NOT_OURS) == 1, 30)
        check(listening(sock), f"the first launcher does not listen on {sock}")

        # 2. A second start hands the link over and leaves with code 0, without a window of its own.
        started = time.monotonic()
        second = subprocess.run([exe, LINK], env=env, capture_output=True, timeout=60)
        took = time.monotonic() - started
        check(second.returncode == 0, f"second start ended with code {second.returncode}: {second.stderr[-2000:]!r}")
        first.wait_state("the handed-over link's account error",
                         lambda s: harness.history(s, "toast").count(NOT_OURS) == 2, 15)
        windows = viewable_launcher_windows()
        check(windows == [window], f"OMBRAX windows after the second start: {windows} (first: {window})")
        print(f"second start handed over in {took:.2f}s")
        harness.screenshot(artifacts, "single-instance-handover")

        # 3. A launcher killed outright leaves its socket file; the next start must take over.
        first.stop(signal.SIGKILL)
        first.check_stderr()
        check(os.path.exists(sock), f"no socket file left behind at {sock}")
        harness.wait_until("the killed launcher's window to go",
                           lambda: not viewable_launcher_windows(), 15)
        third = harness.Launcher(exe, env, artifacts, "single-after-kill", [], dump)
        stack.add(third.proc)
        third.wait_ready()
        third.window()
        check(listening(sock), "the launcher started after the kill does not listen on the socket")
        check(len(viewable_launcher_windows()) == 1, "more than one OMBRAX window after the restart")
        code = third.stop(signal.SIGTERM)
        check(code == 0, f"exit code {code} after SIGTERM")
        third.check_stderr()
    finally:
        stack.close()
    shutil.rmtree(work, ignore_errors=True)  # kept for a look only when the test failed
    print("ok")


if __name__ == "__main__":
    harness.main(__file__, lambda args, artifacts: run(args.launcher, artifacts), ["launcher"])
