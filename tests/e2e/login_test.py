#!/usr/bin/env python3
"""`ombrax login` with this build's launcher executable as the desktop's handler of ombrax:// links
(registered by the launcher itself at its start) and a stand-in browser (fake_browser.py).

1. While a launcher window runs, `ombrax login` refuses: it says to sign in there and opens no
   browser; the window stays the launcher.
2. With no window, `ombrax login` opens the sign-in page; the browser signs in and opens the returning
   link with `gio open`; the desktop starts the launcher executable, which finds the place taken and
   hands the link over; `ombrax login` prints the account and `ombrax account` shows it signed in.
3. While it waits, a play link opened on the desktop is reported and ignored; a sign-in link with a
   state it did not make (handed over by `ombrax LINK`) ends the wait with the sign-in error.
4. Ctrl-C ends the wait and frees the place: a link handed over by `ombrax LINK` finds no taker.

    login_test.py --launcher PATH --ombrax PATH [--artifacts DIR]
"""
import os
import re
import shutil
import signal
import subprocess
import time

import harness
from harness import Failure, check
from play_flow_test import DEMO_USER, install_fake_browser, json_lines

NOT_OURS = "런처에서 시작한 로그인이 아니에요. 다시 로그인해 주세요"


class Cli:
    """One `ombrax login` in the background, its output in files (the browser it starts inherits
    whatever it is given, so pipes would stay open past its end)."""

    def __init__(self, exe, env, artifacts, name):
        self.out_path = os.path.join(artifacts, name + ".stdout.txt")
        self.err_path = harness.launcher_log(os.path.join(artifacts, name + ".stderr.txt"))
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([exe, "login"], env=env, stdout=out, stderr=err)

    def text(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stdout(self):
        return self.text(self.out_path)

    def stderr(self):
        return self.text(self.err_path)

    def alive(self):
        check(self.proc.poll() is None, f"ombrax login ended early (code {self.proc.returncode}): {self.stderr()!r}")

    def finish(self, timeout=60):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"ombrax login still waiting after {timeout}s: {self.stderr()!r}")
        for marker in ("AddressSanitizer", "runtime error:"):
            check(marker not in self.stderr(), f"ombrax login stderr contains {marker!r}: {self.stderr()!r}")
        return code


def run(args, artifacts):
    stack = harness.Stack()
    work = harness.make_work_dir("ombrax-login-")
    try:
        harness.start_display(stack)
        servers = harness.Servers(stack, work)
        browser_log = os.path.join(work, "browser-runs.jsonl")
        app_id = f"com.ombrax.launcher.e2e{os.getpid()}"
        env = harness.launcher_env(work, app_id, dict(servers.launcher_env(), OMBRAX_E2E_BROWSER_LOG=browser_log))
        install_fake_browser(env)
        stay = dict(env, OMBRAX_E2E_BROWSER_FOLLOW="0")

        def cli(*argv):
            return subprocess.run([args.ombrax, *argv], env=env, capture_output=True, text=True, timeout=60)

        def browser_runs(count, waiting):
            return harness.wait_until(f"browser run #{count}", lambda: len(json_lines(browser_log)) >= count and
                                      json_lines(browser_log), 30, waiting.alive)

        # 1. A launcher window holds the place (and registers itself for ombrax:// links).
        window = harness.Launcher(args.launcher, env, artifacts, "login-window", [], os.path.join(work, "state.json"))
        stack.add(window.proc)
        window.wait_ready()
        window.window()
        check(os.path.isfile(os.path.join(env["XDG_DATA_HOME"], "applications", app_id + ".desktop")),
              "the launcher did not register itself for ombrax:// links")
        refused = cli("login")
        check(refused.returncode == 1, f"login beside a window ended with {refused.returncode}: {refused.stderr!r}")
        check("런처 창에서 로그인해 주세요" in refused.stderr, f"login beside a window said {refused.stderr!r}")
        check(not json_lines(browser_log), "login beside a window opened the browser")
        window.alive()
        check(window.stop() == 0, "the launcher window did not end cleanly")
        window.check_stderr()

        # 2. The whole sign-in: browser, returning link, hand-over from the link's launcher start.
        login = Cli(args.ombrax, env, artifacts, "login-signin")
        code = login.finish(90)
        check(code == 0, f"login ended with {code}: {login.stderr()!r}")
        check(login.stdout().startswith(DEMO_USER), f"login printed {login.stdout()!r}")
        run1 = json_lines(browser_log)[0]
        check(re.fullmatch(re.escape(servers.account) + r"/signin\?launcher=1&state=[0-9a-f]{48}", run1["url"]),
              f"sign-in page {run1['url']!r}")
        check(run1.get("link", "").startswith("ombrax://login?") and run1.get("gio_exit") == 0, f"browser run {run1}")
        check(not harness.x_windows("OMBRAX"), "the returning link opened a launcher window")
        account = cli("account")
        check(account.returncode == 0 and account.stdout.startswith(DEMO_USER), f"ombrax account: {account}")

        # 3. While the user has not finished in the browser: other links; then a link from elsewhere.
        login = Cli(args.ombrax, stay, artifacts, "login-wrong-state")
        browser_runs(2, login)
        opened = subprocess.run(["gio", "open", "ombrax://play/duskmarch"], env=env, timeout=60)
        check(opened.returncode == 0, f"gio open of a play link ended with {opened.returncode}")
        harness.wait_until("the note about the play link", lambda: "게임 링크는 열지 않았어요" in login.stderr(),
                           30, login.alive)
        handed = cli("ombrax://login?code=abc&state=" + "0" * 48)
        check(handed.returncode == 0, f"ombrax LINK ended with {handed.returncode}: {handed.stderr!r}")
        code = login.finish()
        check(code == 1 and NOT_OURS in login.stderr(), f"wrong-state link: code {code}, {login.stderr()!r}")
        check(not login.stdout(), f"a refused sign-in printed {login.stdout()!r}")

        # 4. Ctrl-C while waiting; afterwards nobody holds the place, so a link finds no taker.
        login = Cli(args.ombrax, stay, artifacts, "login-interrupted")
        browser_runs(3, login)
        # A note printed from inside the wait: Ctrl-C from here on is the wait's to handle.
        handed = cli("ombrax://play/duskmarch")
        check(handed.returncode == 0, f"ombrax LINK ended with {handed.returncode}: {handed.stderr!r}")
        harness.wait_until("the note about the play link", lambda: "게임 링크는 열지 않았어요" in login.stderr(),
                           30, login.alive)
        login.proc.send_signal(signal.SIGINT)
        code = login.finish()
        check(code == 1 and "로그인을 그만뒀어요" in login.stderr(), f"Ctrl-C: code {code}, {login.stderr()!r}")
        alone = cli("ombrax://play/duskmarch")
        check(alone.returncode == 1 and "실행 중이 아니에요" in alone.stderr, f"link after Ctrl-C: {alone}")
        # A holder of the place that takes no link (hung or stopped): the link is lost, and said so.
        runtime = os.path.join(work, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        holder = subprocess.Popen(["flock", os.path.join(runtime, app_id + "-sim.lock"), "sleep", "60"])
        stack.add(holder)
        time.sleep(0.5)
        lost = subprocess.run([args.ombrax, "ombrax://play/duskmarch"], env=dict(env, XDG_RUNTIME_DIR=runtime),
                              capture_output=True, text=True, timeout=60)
        check(lost.returncode == 1 and "링크를 받지 않았어요" in lost.stderr, f"link to a holder that takes none: {lost}")
        cli("logout")
    finally:
        stack.close()
    shutil.rmtree(work, ignore_errors=True)  # kept for a look only when the test failed
    print("ok")


if __name__ == "__main__":
    harness.main(__file__, run, ["launcher", "ombrax"])
