#!/usr/bin/env python3
"""A Windows game in the real windowed launcher: installed from the page and started through Wine.

The demo game's Windows build (cross-compiled with MinGW-w64) is published as the game's release.
Nothing prepares Wine beforehand: the first start makes the game's prefix, and the page shows the
game starting meanwhile.

    a. sign in and install from the page; the first start makes the prefix ("시작 중" on the button)
       and the game receives "-launcher", "-ticket" and the ticket, in its install folder
    b. while it runs: an update is refused with "game_running" and uninstall refuses (command line)
    c. kill_game (through `ombrax call`) ends the game, its prefix's services and wineserver, nothing else
    d. the update goes through, and "삭제" on the page removes the game; the prefix stays

    windows_game_test.py --launcher PATH --publisher PATH --demo-game PATH --ombrax PATH [--artifacts DIR]
"""
import json
import os
import shutil
import signal
import subprocess

import harness
from harness import Failure, check
from play_flow_test import Flow, content_downloads, history, install_fake_browser

MEGABYTES = 4


def linux_cwd(windows_cwd):
    """Wine reports the host's folders on drive Z:."""
    check(windows_cwd.startswith("Z:\\"), f"game working folder {windows_cwd!r} is not on drive Z:")
    return windows_cwd[2:].replace("\\", "/")


def server_dir_name(prefix):
    st = os.stat(prefix)
    return f"server-{st.st_dev:x}-{st.st_ino:x}"


def wine_processes(prefix, install_dir):
    """Processes working in the install folder or the prefix, and the prefix's wineserver."""
    found = []
    server = server_dir_name(prefix) if os.path.isdir(prefix) else None
    roots = [os.path.realpath(install_dir), os.path.realpath(prefix)]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if any(cwd == r or cwd.startswith(r + "/") for r in roots) or os.path.basename(cwd) == server:
            found.append(int(entry))
    return found


class WindowsFlow(Flow):
    def prepare(self):
        a = self.args
        self.servers = harness.Servers(self.stack, self.work)
        self.game_v1 = os.path.join(self.work, "game-1.0.0")
        harness.make_game(a.demo_game, self.game_v1, "1.0.0", MEGABYTES)
        harness.publish(a.publisher, self.game_v1, self.servers.publish_root, "1.0.0")
        self.env = harness.launcher_env(self.work, f"com.ombrax.launcher.e2e{os.getpid()}", dict(
            self.servers.launcher_env(),
            WINEDEBUG="-all",
            OMBRAX_DEMO_GAME_LOG=self.game_log,
            OMBRAX_E2E_BROWSER_LOG=self.browser_log))
        install_fake_browser(self.env)
        self.install_dir = os.path.join(self.env["LOCALAPPDATA"], "Programs", "OMBRAX", "DuskMarch")
        self.prefix = os.path.join(self.env["XDG_DATA_HOME"], "OMBRAX", "prefixes", "duskmarch")
        self.mark("servers and the Windows release 1.0.0")

    def check_game_run(self, run):
        args = run["args"]
        check(run.get("windows") is True, f"the recorded run is not the Windows build: {run}")
        check(len(args) == 3 and args[0] == "-launcher" and args[1] == "-ticket" and args[2], f"game arguments {args}")
        tickets = self.servers.control(self.servers.account, "tickets")["tickets"]
        check(args[2] in tickets, "the game's ticket was not issued by the account server")
        check(os.path.realpath(linux_cwd(run["cwd"])) == os.path.realpath(self.install_dir),
              f"game working folder {run['cwd']!r}, expected {self.install_dir!r}")

    def ombrax(self, command):
        """`ombrax call COMMAND {"id":"duskmarch"}`: its exit code, JSON lines and whole output."""
        done = subprocess.run([self.args.ombrax, "call", command, json.dumps({"id": "duskmarch"})], env=self.env,
                              capture_output=True, text=True, timeout=120)
        lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        return done.returncode, lines, done.stdout + done.stderr

    def step_a_install_and_start(self):
        self.step_a_fresh_start()
        self.step_b_signin()
        self.launcher.wait_state("the demo user on the account button", lambda s: s.get("acct") == "플레이어#1234", 30)
        self.launcher.wait_state("install progress", lambda s: s.get("progress_shown"), 30)
        # Making the prefix takes seconds; the page says the game is starting meanwhile.
        self.launcher.wait_state('the button "시작 중"', lambda s: "시작 중" in history(s, "play"), 60)
        self.shot("windows-a-starting")
        run = self.wait_game_run(1)
        self.check_game_run(run)
        self.wait_hidden()
        check(os.path.isfile(os.path.join(self.prefix, ".ombrax-prefix-made")), "the first start made no prefix")
        check(not os.path.realpath(self.prefix).startswith(os.path.realpath(self.install_dir)),
              "the prefix lies inside the install folder")
        self.shot("windows-a-running")
        self.mark("a. install and first start through Wine")

    def step_b_refusals_while_running(self):
        check(wine_processes(self.prefix, self.install_dir), "no Wine process runs the game")
        game_v2 = os.path.join(self.work, "game-1.0.1")
        shutil.copytree(self.game_v1, game_v2)
        with open(os.path.join(game_v2, "data", "settings.ini"), "w", encoding="utf-8") as f:
            f.write("[game]\nversion=1.0.1\nlanguage=ko\n")
        harness.publish(self.args.publisher, game_v2, self.servers.publish_root, "1.0.1")
        code, lines, out = self.ombrax("install_game")
        check(code == 1 and lines and lines[-1] == {"error": "game_running"}, f"update while running: {out}")
        with open(os.path.join(self.install_dir, "version.txt"), encoding="utf-8") as f:
            check(f.read().strip() == "1.0.0", "the refused update changed version.txt")
        code, lines, out = self.ombrax("uninstall_game")
        check(code == 1 and lines and lines[-1] == {"error": "지울 수 없어요 (게임이 실행 중인지 확인)"},
              f"uninstall while running: {out}")
        check(os.path.isfile(os.path.join(self.install_dir, "GlaiveRun.exe")), "the refused uninstall deleted files")
        self.mark("b. update and uninstall refused while the game runs")

    def step_c_stop(self):
        bystander = subprocess.Popen(["sleep", "120"], cwd=self.work)
        try:
            code, lines, out = self.ombrax("kill_game")
            check(code == 0 and lines and lines[-1] == {"ok": None}, f"kill_game: {out}")
            harness.wait_until("the game's Wine processes and wineserver to end",
                               lambda: not wine_processes(self.prefix, self.install_dir), 15)
            check(bystander.poll() is None, "stopping the game ended an unrelated process")
        finally:
            bystander.kill()
            bystander.wait()
        self.mark("c. stop")

    def step_d_update_and_uninstall(self):
        code, _, out = self.ombrax("install_game")
        check(code == 0, f"update after the stop: {out}")
        downloads = content_downloads(self.servers.control(self.servers.patch, "log"))
        check(downloads[-1:] == ["/duskmarch/1.0.1/files/data/settings.ini"], f"update downloads {downloads}")
        with open(os.path.join(self.install_dir, "version.txt"), encoding="utf-8") as f:
            check(f.read().strip() == "1.0.1", "version.txt after the update")
        self.tray_open()
        self.launcher.wait_state("the button to read 플레이", lambda s: s.get("play") == "플레이", 30)
        self.step_g_uninstall()
        check(os.path.isfile(os.path.join(self.prefix, ".ombrax-prefix-made")), "uninstall removed the game's prefix")
        self.mark("d. update and uninstall")


def run(args, artifacts):
    stack = harness.Stack()
    flow = WindowsFlow(args, artifacts, stack)
    try:
        harness.start_display(stack)
        # A desktop with a tray, where the launcher hides while a game runs.
        tray_host = harness.XEmbedTrayHost()
        flow.prepare()
        for step in (flow.step_a_install_and_start, flow.step_b_refusals_while_running, flow.step_c_stop,
                     flow.step_d_update_and_uninstall):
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
        # Never leave Wine running behind the test.
        if hasattr(flow, "prefix"):
            for pid in wine_processes(flow.prefix, flow.install_dir):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        stack.close()
        print(f"work folder: {flow.work}")
    shutil.rmtree(flow.work, ignore_errors=True)  # kept for a look only when the test failed
    print("ok: screenshots " + " ".join(flow.shots))


if __name__ == "__main__":
    harness.main(__file__, run, ["launcher", "publisher", "demo-game", "ombrax"])
