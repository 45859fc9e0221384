#!/usr/bin/env python3
"""The launcher's start when the display drops its first connections.

An X server may close a connection before it is set up (Xvfb does when another client goes at the
same moment). The launcher is started on a display that passes connections on to a private Xvfb
but closes the first ones at once:
1. two dropped: the launcher tries again, shows its page and ends with code 0 on SIGTERM;
2. every one dropped: it gives up with its message about the display instead of hanging.

    display_test.py --launcher PATH [--artifacts DIR]
"""
import array
import os
import shutil
import socket
import subprocess
import threading

import harness
from harness import check

DISPLAY_ERROR = "화면(디스플레이)에 연결할 수 없어요"


class DroppingDisplay:
    """X display :N that closes the connections whose numbers (from 0, in the order they come) are
    in `drop` at once, or every one with `drop` None; the others are passed on to `target` (an X
    display name) byte for byte, with any file descriptors the peers send."""

    def __init__(self, target, drop):
        self.target = "/tmp/.X11-unix/X" + target.lstrip(":")
        self.drop = drop
        self.dropped = 0
        self.connections = 0
        self.lock = None
        for n in range(300, 400):
            try:
                fd = os.open(f"/tmp/.X{n}-lock", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except FileExistsError:
                continue
            os.write(fd, f"{os.getpid():10d}\n".encode())
            os.close(fd)
            self.lock = f"/tmp/.X{n}-lock"
            self.path = f"/tmp/.X11-unix/X{n}"
            self.name = f":{n}"
            break
        check(self.lock is not None, "no free display number for the dropping display")
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(64)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            number = self.connections
            self.connections += 1
            if self.drop is None or number in self.drop:
                self.dropped += 1
                conn.close()
                continue
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            upstream.connect(self.target)
            for src, dst in ((conn, upstream), (upstream, conn)):
                threading.Thread(target=self.pump, args=(src, dst), daemon=True).start()

    @staticmethod
    def pump(src, dst):
        space = socket.CMSG_SPACE(64 * array.array("i").itemsize)
        try:
            while True:
                data, ancillary, _, _ = src.recvmsg(65536, space)
                fds = array.array("i")
                for level, kind, payload in ancillary:
                    if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                        fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
                if not data and not fds:
                    break
                dst.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, fds)] if fds else [])
                for fd in fds:
                    os.close(fd)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.server.close()
        for path in (self.path, self.lock):
            try:
                os.unlink(path)
            except OSError:
                pass


def run(exe, artifacts):
    stack = harness.Stack()
    work = harness.make_work_dir("ombrax-display-")
    displays = []
    try:
        real = harness.start_display(stack)
        app_id = f"com.ombrax.launcher.e2edisplay{os.getpid()}"
        dead = f"https://127.0.0.1:{harness.unused_loopback_port()}"
        env = harness.launcher_env(work, app_id, {
            "OMBRAX_PATCH_BASE_URL": dead, "OMBRAX_ACCOUNT_API_URL": dead, "OMBRAX_SIGNIN_URL": dead + "/signin"})
        dump = os.path.join(work, "page-state.json")

        # 1. The first two connections dropped: the launcher starts all the same.
        flaky = DroppingDisplay(real, drop={0, 1})
        displays.append(flaky)
        launcher = harness.Launcher(exe, dict(env, DISPLAY=flaky.name), artifacts, "display-dropped", [], dump)
        stack.add(launcher.proc)
        launcher.wait_ready()
        launcher.window()  # mapped on the real display behind the dropping one
        check(flaky.dropped == 2, f"the display dropped {flaky.dropped} connections, not 2")
        check(launcher.stop() == 0, f"exit code {launcher.proc.returncode} after SIGTERM")
        launcher.check_stderr()

        # 2. Every connection dropped: the start fails with its message, and soon.
        gone = DroppingDisplay(real, drop=None)
        displays.append(gone)
        with open(os.path.join(artifacts, "display-gone.stderr.txt"), "wb") as err:
            failed = subprocess.run([exe], env=dict(env, DISPLAY=gone.name), stdout=subprocess.DEVNULL,
                                    stderr=err, timeout=60)
        with open(os.path.join(artifacts, "display-gone.stderr.txt"), encoding="utf-8", errors="replace") as f:
            said = f.read()
        check(failed.returncode != 0, "the launcher started without a display")
        check(DISPLAY_ERROR in said, f"no display message in the launcher's error output: {said[-500:]!r}")
        check(gone.dropped > 1, f"the launcher tried the display {gone.dropped} time(s) only")
    finally:
        stack.close()
        for display in displays:
            display.close()
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    harness.main(__file__, lambda args, artifacts: run(args.launcher, artifacts), ["launcher"])
