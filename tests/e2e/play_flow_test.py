#!/usr/bin/env python3
"""The whole play flow in the real windowed launcher, driven with real pointer input.

The launcher runs against the development servers with a published demo game. Clicks go through
the X server (xdotool) to the centres of the page's elements, whose boxes the development-only
page-state dump reports; the page is observed only through that dump, the files on disk, the
servers' request logs and the X window state. A stand-in browser (fake_browser.py), registered
as the desktop's https handler, completes the web sign-in and returns its link with `gio open`.

    a. fresh start: games, art, the latest version; the button asks to sign in
    b. play while signed out: web sign-in through the system browser, back through the link
    c. the page signs in and plays by itself: install with progress, the game starts with a
       ticket, the launcher hides
    d. the tray's "OMBRAX 열기" shows the window again; a double click on "플레이" starts one game,
       a play link while it runs starts none, and the page's "게임 끄기" ends it
    e. a new version: a play link refreshes to "업데이트", the update downloads only the changed
       file, and the game starts again
    f. a damaged file is put right by "파일 검사·복구"
    g. "삭제" with the page's own question answered by Return removes the game

    play_flow_test.py --launcher PATH --publisher PATH --demo-game PATH [--artifacts DIR]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import harness
from harness import Failure, check

DEMO_USER = "플레이어#1234"
MEGABYTES = 24
BROWSER = os.path.join(harness.HERE, "fake_browser.py")


def install_fake_browser(env):
    """Makes fake_browser.py the desktop's https handler for this test's XDG folders."""
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "ombrax-e2e-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                f'Exec="{sys.executable}" "{BROWSER}" %u\n'
                "Terminal=false\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/https=ombrax-e2e-browser.desktop\n"
                "x-scheme-handler/http=ombrax-e2e-browser.desktop\n")


def json_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def process_gone(pid):
    """True once pid has ended (a zombie nobody reaped yet counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def stop_game(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    harness.wait_until("the demo game to end", lambda: process_gone(pid), 15)


def content_downloads(log):
    """The file downloads in a patch-server request log (manifests and feeds left out)."""
    return [p for p in log if "/files/" in p or "/blobs/" in p]


class Flow:
    def __init__(self, args, artifacts, stack):
        self.args = args
        self.artifacts = artifacts
        self.stack = stack
        self.work = harness.make_work_dir("ombrax-play-")
        self.game_log = os.path.join(self.work, "game-runs.jsonl")
        self.browser_log = os.path.join(self.work, "browser-runs.jsonl")
        self.shots = []
        self.timing = []
        self.t0 = time.monotonic()

    def mark(self, step):
        self.timing.append((step, time.monotonic() - self.t0))

    def shot(self, name):
        self.shots.append(harness.screenshot(self.artifacts, "play-" + name))

    def state(self):
        return self.launcher.state()

    def click(self, key, what, clicks=1):
        s = self.launcher.wait_state(f"a box for {what}",
                                     lambda s: (s.get("boxes") or {}).get(key) and s["boxes"][key]["w"] > 0, 10)
        harness.click_box(self.window, s["boxes"][key], what, clicks)

    def wait_game_run(self, count):
        seen = len(history(self.state(), "toast"))

        def no_launch_error():
            # The page reports a failed start as a notice; there is no point waiting any longer.
            self.launcher.alive()
            for text in history(self.state(), "toast")[seen:]:
                check(not text.startswith("게임을 켤 수 없어요"), f"the launcher could not start the game: {text}")
        runs = harness.wait_until(f"game start #{count}", lambda: len(json_lines(self.game_log)) >= count and
                                  json_lines(self.game_log), 90, no_launch_error)
        return runs[count - 1]

    def check_game_run(self, run):
        args = run["args"]
        check(len(args) >= 3 and args[0] == "-launcher" and args[1] == "-ticket" and args[2],
              f"game arguments {args}")
        tickets = self.servers.control(self.servers.account, "tickets")["tickets"]
        check(args[2] in tickets, "the game's ticket was not issued by the account server")
        check(os.path.realpath(run["cwd"]) == os.path.realpath(self.install_dir),
              f"game working folder {run['cwd']!r}, expected {self.install_dir!r}")

    def wait_hidden(self):
        harness.wait_until("the launcher window to hide", lambda: not harness.is_viewable(self.window), 15,
                           self.launcher.alive)

    def tray_open(self):
        tray = harness.wait_until("the tray on the session bus", lambda: harness.tray_menu(self.launcher.pid),
                                  15, self.launcher.alive)
        harness.click_tray_item(tray, "OMBRAX 열기")
        harness.wait_until("the window to show again", lambda: harness.is_viewable(self.window), 10,
                           self.launcher.alive)

    # -----------------------------------------------------------------------------------------

    def prepare(self):
        a = self.args
        self.servers = harness.Servers(self.stack, self.work)
        self.game_v1 = os.path.join(self.work, "game-1.0.0")
        harness.make_game(a.demo_game, self.game_v1, "1.0.0", MEGABYTES)
        harness.publish(a.publisher, self.game_v1, self.servers.publish_root, "1.0.0")
        self.env = harness.launcher_env(self.work, f"com.ombrax.launcher.e2e{os.getpid()}", dict(
            self.servers.launcher_env(),
            OMBRAX_DEMO_GAME_LOG=self.game_log,
            OMBRAX_E2E_BROWSER_LOG=self.browser_log))
        install_fake_browser(self.env)
        self.install_dir = os.path.join(self.env["LOCALAPPDATA"], "Programs", "OMBRAX", "DuskMarch")
        self.mark("servers and release 1.0.0")

    def step_a_fresh_start(self):
        self.launcher = harness.Launcher(self.args.launcher, self.env, self.artifacts, "play-launcher",
                                         [], os.path.join(self.work, "page-state.json"))
        self.stack.add(self.launcher.proc)
        self.launcher.wait_ready()
        self.window = self.launcher.window()
        s = self.launcher.wait_state('the button "로그인" with the latest version',
                                     lambda s: s.get("play") == "로그인" and "1.0.0" in (s.get("state_line") or ""),
                                     30)
        check("최신 버전 1.0.0" in s["state_line"], f"status line {s['state_line']!r}")
        check("GRAY HERALD" in s["body_text"], "the game list does not name the game")
        check(s["acct"] == "로그인", f"account button {s['acct']!r}")
        self.launcher.wait_state("the background video", lambda s: (s.get("video") or {}).get("ready_state", 0) >= 2)
        check(not os.path.exists(self.install_dir), "the game is installed before the test installed it")
        time.sleep(0.5)
        self.shot("a-fresh-start")
        self.mark("a. fresh start")

    def step_b_signin(self):
        # A stall on the biggest file keeps the progress of the install that follows on screen.
        self.servers.control(self.servers.patch, "fault", {
            "path": "/duskmarch/1.0.0/files/data/world.pak", "kind": "stall", "seconds": 3, "times": 1})
        self.click("play", "the play button")
        runs = harness.wait_until("the stand-in browser to finish", lambda: json_lines(self.browser_log), 30,
                                  self.launcher.alive)
        run = runs[0]
        check("error" not in run, f"the stand-in browser failed: {run.get('error')}")
        check(run["url"].startswith(self.servers.account + "/signin?"), f"sign-in page {run['url']!r}")
        check(run["link"].startswith("ombrax://login?") and run["gio_exit"] == 0, f"browser run {run}")
        self.mark("b. web sign-in")

    def step_c_install_and_play(self):
        self.launcher.wait_state("the demo user on the account button", lambda s: s.get("acct") == DEMO_USER, 30)
        s = self.launcher.wait_state("install progress", lambda s: s.get("progress_shown"), 30)
        check(s["play"] == "설치 중", f"play button {s['play']!r} while installing")
        time.sleep(0.5)
        self.shot("c-installing")
        run = self.wait_game_run(1)
        self.check_game_run(run)
        self.wait_hidden()
        for rel in ("GlaiveRun.exe", "data/world.pak", "data/settings.ini"):
            check(harness.sha256_file(os.path.join(self.install_dir, rel)) ==
                  harness.sha256_file(os.path.join(self.game_v1, rel)), f"installed {rel} differs from 1.0.0")
        stop_game(run["pid"])
        self.mark("c. install and play")

    def step_d_tray_open(self):
        self.tray_open()
        self.launcher.wait_state("the button to read 플레이", lambda s: s.get("play") == "플레이", 30)
        self.mark("d. tray open")

        # A double click on "플레이" (on loopback the first start is answered before the second
        # click arrives) starts the game once.
        runs = len(json_lines(self.game_log))
        self.click("play", "the play button", clicks=2)
        run = self.wait_game_run(runs + 1)
        self.wait_hidden()
        time.sleep(2)
        check(len(json_lines(self.game_log)) == runs + 1, f"a double click started {json_lines(self.game_log)[runs:]}")
        # A play link while the game runs shows the window and starts no second copy.
        handed = subprocess.run([self.args.launcher, "ombrax://play/duskmarch"], env=self.env,
                                capture_output=True, timeout=60)
        check(handed.returncode == 0, f"the play link start ended with code {handed.returncode}")
        harness.wait_until("the window to show again", lambda: harness.is_viewable(self.window), 10,
                           self.launcher.alive)
        s = self.launcher.wait_state('the button "실행 중"', lambda s: s.get("play") == "실행 중", 30)
        time.sleep(2)
        check(len(json_lines(self.game_log)) == runs + 1, f"a play link started {json_lines(self.game_log)[runs:]}")
        check(not process_gone(run["pid"]), "the game ended by itself")
        self.shot("d-running")
        # "게임 끄기", confirmed in the page's own question, ends it; the button offers to play again.
        self.click("stop", "the stop button")
        self.launcher.wait_state("the question to stop the game", lambda s: s.get("dialog"), 10)
        self.click("dlg_yes", "the question's 게임 끄기")
        harness.wait_until("the game to end", lambda: process_gone(run["pid"]), 15, self.launcher.alive)
        self.launcher.wait_state("the button to read 플레이 after the game", lambda s: s.get("play") == "플레이", 30)
        self.mark("d. double press and the running state")

    def step_e_update(self):
        game_v2 = os.path.join(self.work, "game-1.0.1")
        shutil.copytree(self.game_v1, game_v2)
        with open(os.path.join(game_v2, "data", "settings.ini"), "w", encoding="utf-8") as f:
            f.write("[game]\nversion=1.0.1\nlanguage=ko\n")
        harness.publish(self.args.publisher, game_v2, self.servers.publish_root, "1.0.1")
        self.servers.control(self.servers.patch, "reset")
        self.servers.control(self.servers.patch, "fault", {
            "path": "/duskmarch/1.0.1/files/data/settings.ini", "kind": "stall", "seconds": 2, "times": 1})
        before = len(history(self.state(), "play"))
        runs = len(json_lines(self.game_log))

        # A second start with a play link: the launcher hands it over, the page refreshes its status
        # (which now offers the update) and starts the update and then the game by itself.
        handed = subprocess.run([self.args.launcher, "ombrax://play/duskmarch"], env=self.env,
                                capture_output=True, timeout=60)
        check(handed.returncode == 0, f"the play link start ended with code {handed.returncode}")
        s = self.launcher.wait_state("the update to start", lambda s: "업데이트 중" in history(s, "play")[before:], 30)
        texts = history(s, "play")[before:]
        check("업데이트" in texts and texts.index("업데이트") < texts.index("업데이트 중"),
              f"the button did not offer the update before updating: {texts}")
        check("새 버전 1.0.1" in s["state_line"] and "지금 1.0.0" in s["state_line"], f"status line {s['state_line']!r}")
        self.launcher.wait_state("update progress", lambda s: s.get("progress_shown"), 10)
        self.shot("e-updating")
        run = self.wait_game_run(runs + 1)
        self.check_game_run(run)
        self.wait_hidden()
        with open(os.path.join(self.install_dir, "version.txt"), encoding="utf-8") as f:
            check(f.read().strip() == "1.0.1", "version.txt after the update")
        downloads = content_downloads(self.servers.control(self.servers.patch, "log"))
        check(downloads == ["/duskmarch/1.0.1/files/data/settings.ini"], f"update downloads {downloads}")
        stop_game(run["pid"])
        self.tray_open()
        self.launcher.wait_state("the button to read 플레이 for 1.0.1",
                                 lambda s: s.get("play") == "플레이" and "1.0.1" in (s.get("state_line") or ""), 30)
        self.mark("e. update")

    def step_f_repair(self):
        damaged = os.path.join(self.install_dir, "data", "textures.pak")
        good = harness.sha256_file(damaged)
        size = os.path.getsize(damaged)
        with open(damaged, "r+b") as f:
            f.write(os.urandom(size))
        old = time.time() - 30 * 86400
        os.utime(damaged, (old, old))
        check(harness.sha256_file(damaged) != good, "the damage did not change the file")
        before = len(history(self.state(), "toast"))
        self.click("more", "the more button")
        self.launcher.wait_state("the more menu", lambda s: s.get("menu_shown"), 10)
        self.click("repair", "the repair item")
        s = self.launcher.wait_state("the repair to end",
                                     lambda s: "검사·복구를 마쳤어요" in history(s, "toast")[before:], 90)
        check(harness.sha256_file(damaged) == good, "the repaired file does not match its release")
        self.launcher.wait_state("the button to read 플레이 after the repair", lambda s: s.get("play") == "플레이", 30)
        self.shot("f-repaired")
        self.mark("f. repair")

    def step_g_uninstall(self):
        self.click("more", "the more button")
        self.launcher.wait_state("the more menu", lambda s: s.get("menu_shown"), 10)
        self.click("uninstall", "the uninstall item")
        # The page asks in its own dialog, with the focus on its confirming button: Return answers
        # it as a keyboard user would.
        s = self.launcher.wait_state("the page's question", lambda s: s.get("dialog"), 15)
        check(s["dialog"] == "GRAY HERALD을(를) 삭제할까요?", f"question {s['dialog']!r}")
        self.shot("g-confirm")
        subprocess.run(["xdotool", "key", "Return"], check=True)
        harness.wait_until("the install folder to go", lambda: not os.path.exists(self.install_dir), 30,
                           self.launcher.alive)
        self.launcher.wait_state('the button "설치"', lambda s: s.get("play") == "설치", 30)
        self.shot("g-uninstalled")
        self.mark("g. uninstall")

    def finish(self):
        code = self.launcher.stop(signal.SIGTERM)
        check(code == 0, f"launcher exit code {code} after SIGTERM")
        self.launcher.check_stderr()


def history(state, key):
    return harness.history(state, key)


def run(args, artifacts):
    stack = harness.Stack()
    flow = Flow(args, artifacts, stack)
    try:
        harness.start_display(stack)
        # A desktop with a tray, where the launcher hides while a game runs.
        tray_host = harness.XEmbedTrayHost()
        flow.prepare()
        for step in (flow.step_a_fresh_start, flow.step_b_signin, flow.step_c_install_and_play,
                     flow.step_d_tray_open, flow.step_e_update, flow.step_f_repair, flow.step_g_uninstall):
            step()
        flow.finish()
        tray_host.close()
    except Failure:
        if os.environ.get("DISPLAY"):
            flow.shot("failure")
        raise
    finally:
        for step, at in flow.timing:
            print(f"  {at:6.1f}s  {step}")
        for line in json_lines(flow.game_log):
            if not process_gone(line["pid"]):
                stop_game(line["pid"])
        stack.close()
        print(f"work folder: {flow.work}")
    shutil.rmtree(flow.work, ignore_errors=True)  # kept for a look only when the test failed
    print("ok: screenshots " + " ".join(flow.shots))


if __name__ == "__main__":
    harness.main(__file__, run, ["launcher", "publisher", "demo-game"])
