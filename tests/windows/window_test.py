#!/usr/bin/env python3
"""The windowed launcher (ombrax-launcher.exe) under Wine.

No WebView2 runtime can run here. With the real WebView2Loader.dll the launcher finds none: it shows
its own message, and declining it ends the process with 0. With the test-only stand-in loader
(webview2_standin/standin.c) the launcher's whole window shell runs, and the stand-in plays the
page's side: resource requests, web messages, navigations and new windows, while it logs every call
the launcher makes of the browser.

  window_test.py LAUNCHER.EXE REAL-LOADER.DLL STANDIN.DLL WINTOOL.EXE UI-DIR [TEST-CLASS]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LAUNCHER, REAL_LOADER, STANDIN, WINTOOL, UI_DIR = sys.argv[1:6]
ORIGIN = "ombrax-ui://app"
MAIN = ("OMBRAX-main", "OMBRAX")
TRAY_CLASS = "OMBRAX-tray-main"
BROWSER_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                     "--autoplay-policy=no-user-gesture-required")
MIME = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
        ".js": "text/javascript; charset=utf-8", ".svg": "image/svg+xml; charset=utf-8",
        ".png": "image/png", ".jpg": "image/jpeg", ".mp4": "video/mp4"}


def winpath(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True, check=True).stdout.strip()


def wintool(*args, check=True):
    done = subprocess.run(["wine", WINTOOL, *args], capture_output=True, timeout=180)
    if check and done.returncode != 0:
        raise AssertionError(f"wintool {args}: exit {done.returncode}: {done.stdout!r}")
    return done.stdout.decode("utf-8", "replace").replace("\r", "").strip()


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def running_from(folder):
    """Processes whose command line names a file in `folder` (what Wine leaves of a program)."""
    found = []
    windows_folder = winpath(folder).lower().replace("\\", "/")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if folder in cmd or windows_folder in cmd.lower().replace("\\", "/"):
            found.append(cmd)
    return found


def wait_for(predicate, what, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class Launcher:
    """One copy of the launcher in a folder of its own, with the given loader beside it."""

    def __init__(self, loader, play_lines=()):
        self.dir = tempfile.mkdtemp(prefix="ombrax-window-")
        shutil.copy(LAUNCHER, os.path.join(self.dir, "ombrax-launcher.exe"))
        shutil.copy(loader, os.path.join(self.dir, "WebView2Loader.dll"))
        self.log = os.path.join(self.dir, "standin.log")
        self.urls = os.path.join(self.dir, "urls.txt")
        play = os.path.join(self.dir, "play.txt")
        with open(play, "w", encoding="utf-8") as f:
            f.write("\n".join(play_lines) + "\n")
        self.env = dict(os.environ, OMBRAX_STANDIN_LOG=winpath(self.log), OMBRAX_STANDIN_PLAY=winpath(play),
                        OMBRAX_URL_LOG=winpath(self.urls),
                        # Nothing listens there: the update check fails quietly at once.
                        OMBRAX_PATCH_BASE_URL="https://127.0.0.1:9", OMBRAX_ACCOUNT_API_URL="https://127.0.0.1:9")
        self.process = None

    def start(self, *args):
        self.process = self.run_async(*args)
        return self.process

    def run_async(self, *args):
        return subprocess.Popen(["wine", os.path.join(self.dir, "ombrax-launcher.exe"), *args], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def entries(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def calls(self, name):
        return [e for e in self.entries() if e.get("call") == name]

    def posted(self):
        return [e["json"] for e in self.calls("PostWebMessageAsJson")]

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class NoRuntime(unittest.TestCase):
    def test_message_then_exit_0_when_declined(self):
        launcher = Launcher(REAL_LOADER)
        self.addCleanup(launcher.close)
        process = launcher.start()
        wait_for(lambda: wintool("state", "#32770", "OMBRAX 런처") == "visible", "the message", 240)
        self.assertIn("WebView2 런타임이 설치되어 있지 않아", wintool("text", "#32770", "OMBRAX 런처"))
        # The launcher's own window was never made.
        self.assertEqual(wintool("state", *MAIN), "none")
        wintool("press", "#32770", "OMBRAX 런처", "7")  # IDNO
        self.assertEqual(process.wait(timeout=60), 0)
        wait_for(lambda: not running_from(launcher.dir), "the launcher's processes to end", 30)
        self.assertFalse(os.path.exists(launcher.urls), "declining opened the download page")


class WithStandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = sorted(os.path.relpath(os.path.join(d, f), UI_DIR).replace(os.sep, "/")
                           for d, _, names in os.walk(UI_DIR) for f in names if not f.startswith("."))
        cls.video = "img/grayherald-loop.mp4"
        own = f"{ORIGIN}/index.html"
        play = [f"fetch {ORIGIN}/{f}" for f in cls.files] + [
            f"fetch {ORIGIN}/{cls.video} bytes=100-199",
            f"fetch {ORIGIN}/{cls.video} bytes=99999999-",
            f"fetch {ORIGIN}/missing.txt",
            "load",
            f'message {own} {{"id":1,"kind":"invoke","name":"launcher_version","args":{{}}}}',
            f'message {own} {{"id":2,"kind":"invoke","name":"no_such_command","args":{{}}}}',
            f'message {own} {{"id":3,"kind":"invoke","name":"list_games","args":{{}}}}',
            f'message {own} {{"id":4,"kind":"window","op":"fly"}}',
            'message https://127.0.0.1:9/foreign.html {"id":5,"kind":"invoke","name":"launcher_version","args":{}}',
            "navigate https://127.0.0.1:9/elsewhere",
            f"navigate {own}",
            "load",  # the page loaded again: events wait for it meanwhile
            "newwindow https://127.0.0.1:9/popup",
        ]
        cls.launcher = Launcher(STANDIN, play)
        # The system's web browser, for this test: a program that writes down what it was given.
        # (Wine reads web links' handler from the machine's classes only.)
        cls.browsers = {}
        for scheme in ("http", "https"):
            key = f"HKCR\\{scheme}\\shell\\open\\command"
            query = subprocess.run(["wine", "reg", "query", key, "/ve"], capture_output=True, text=True)
            cls.browsers[key] = [line.split("REG_SZ", 1)[1].strip() for line in query.stdout.splitlines()
                                 if "REG_SZ" in line]
            subprocess.run(["wine", "reg", "add", key, "/ve", "/d", f'"{winpath(WINTOOL)}" record-url "%1"', "/f"],
                           capture_output=True, check=True)
        # The start link is delivered 1.2 s after the start, as an event.
        cls.process = cls.launcher.start("ombrax://play/duskmarch")
        wait_for(lambda: any(e.get("page") == "done" for e in cls.launcher.entries()), "the page's steps")

    @classmethod
    def tearDownClass(cls):
        cls.launcher.close()
        for key, old in cls.browsers.items():
            if old:
                subprocess.run(["wine", "reg", "add", key, "/ve", "/d", old[0], "/f"], capture_output=True)
        subprocess.run(["wine", "reg", "delete", "HKCU\\Software\\Classes\\ombrax", "/f"], capture_output=True)

    def replies(self):
        out = {}
        for text in self.launcher.posted():
            if "reply" in text:
                out.setdefault(text["reply"], []).append(text)
        return out

    def test_browser_is_set_up_as_configured(self):
        env = self.launcher.calls("CreateCoreWebView2EnvironmentWithOptions")
        self.assertEqual(len(env), 1)
        self.assertEqual(env[0]["browser_arguments"], BROWSER_ARGUMENTS)
        self.assertTrue(env[0]["user_data_folder"].endswith("\\OMBRAX Launcher\\WebView2"), env[0])
        self.assertRegex(env[0]["target_version"], r"^\d+\.\d+\.\d+\.\d+$")
        self.assertEqual([(s["scheme"], s["secure"], s["authority"]) for s in self.launcher.calls("CustomSchemeRegistration")],
                         [("ombrax-ui", True, True)])
        self.assertEqual(self.launcher.calls("CreateCoreWebView2Controller")[0]["parent_title"], "OMBRAX")
        self.assertEqual([c["uri"] for c in self.launcher.calls("AddWebResourceRequestedFilter")], [f"{ORIGIN}/*"])
        scripts = self.launcher.calls("AddScriptToExecuteOnDocumentCreated")
        self.assertEqual(len(scripts), 1)
        self.assertIn("ombraxHost", scripts[0]["script"])
        self.assertEqual([c["uri"] for c in self.launcher.calls("Navigate")], [f"{ORIGIN}/index.html"])
        self.assertEqual([c["value"] for c in self.launcher.calls("Settings.put_IsWebMessageEnabled")], [True])
        self.assertEqual([c["value"] for c in self.launcher.calls("Settings.put_AreHostObjectsAllowed")], [False])
        self.assertEqual([e for e in self.launcher.entries() if "unimplemented" in e], [])

    def test_every_asset_through_the_resource_handler(self):
        fetched = {e["fetch"]: e for e in self.launcher.entries() if "fetch" in e and not e["range"]}
        for name in self.files:
            with self.subTest(name):
                e = fetched[f"{ORIGIN}/{name}"]
                with open(os.path.join(UI_DIR, name), "rb") as f:
                    data = f.read()
                self.assertEqual(e["status"], 200)
                headers = dict(line.split(": ", 1) for line in e["headers"].split("\r\n"))
                self.assertEqual(headers["Content-Type"], MIME[os.path.splitext(name)[1]])
                self.assertTrue(headers["Content-Security-Policy"].startswith("default-src 'self'; img-src 'self' data: "))
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(int(headers["Content-Length"]), len(data))
                self.assertEqual((e["size"], e["fnv1a"]), (len(data), fnv1a(data)))
        self.assertEqual(fetched[f"{ORIGIN}/missing.txt"]["status"], 404)

    def test_byte_ranges_of_the_video(self):
        with open(os.path.join(UI_DIR, self.video), "rb") as f:
            data = f.read()
        ranged = {e["range"]: e for e in self.launcher.entries() if "fetch" in e and e["range"]}
        part = ranged["bytes=100-199"]
        self.assertEqual(part["status"], 206)
        self.assertIn(f"Content-Range: bytes 100-199/{len(data)}", part["headers"])
        self.assertEqual((part["size"], part["fnv1a"]), (100, fnv1a(data[100:200])))
        past = ranged["bytes=99999999-"]
        self.assertEqual(past["status"], 416)
        self.assertIn(f"Content-Range: bytes */{len(data)}", past["headers"])

    def test_each_call_is_answered_once(self):
        replies = wait_for(lambda: (lambda r: r if len(r) == 5 else None)(self.replies()), "five answers")
        for call_id, answers in replies.items():
            self.assertEqual(len(answers), 1, answers)
        self.assertEqual((replies[1][0]["ok"], replies[1][0]["value"]), (True, "0.4.1"))
        self.assertFalse(replies[2][0]["ok"])
        self.assertIsInstance(replies[2][0]["error"], str)
        self.assertEqual(replies[3][0]["ok"], True)
        self.assertEqual(replies[3][0]["value"][0]["id"], "duskmarch")
        self.assertEqual((replies[4][0]["ok"], replies[4][0]["error"]), (False, "모르는 창 동작: fly"))
        # A document of another origin never reaches the command table.
        self.assertEqual((replies[5][0]["ok"], replies[5][0]["error"]), (False, "이 페이지에서는 런처 명령을 쓸 수 없어요"))

    def test_other_origins_go_to_the_system_browser(self):
        navigations = {e["navigate"]: e["cancelled"] for e in self.launcher.entries() if "navigate" in e}
        self.assertEqual(navigations, {"https://127.0.0.1:9/elsewhere": True, f"{ORIGIN}/index.html": False})
        windows = {e["newwindow"]: e["handled"] for e in self.launcher.entries() if "newwindow" in e}
        self.assertEqual(windows, {"https://127.0.0.1:9/popup": True})
        def urls():
            if not os.path.exists(self.launcher.urls):
                return None
            with open(self.launcher.urls, encoding="utf-8") as f:
                lines = f.read().split()
            return lines if len(lines) == 2 else None
        opened = wait_for(urls, "both addresses in the system browser")
        self.assertEqual(sorted(opened), ["https://127.0.0.1:9/elsewhere", "https://127.0.0.1:9/popup"])

    def test_z_start_link_close_to_tray_second_start_and_quit(self):
        play = lambda: [m for m in self.launcher.posted() if m.get("event") == "play-request"]
        wait_for(lambda: play(), "the start link's play-request")
        self.assertEqual(play(), [{"event": "play-request", "payload": "duskmarch"}])
        self.assertEqual(wintool("state", *MAIN), "visible")

        # Closing hides the window to the tray; the process stays.
        wintool("close", *MAIN)
        wait_for(lambda: wintool("state", *MAIN) == "hidden", "the window to hide")
        self.assertIsNone(self.process.poll())

        # A second start with a link hands it over and leaves with 0; the window comes back.
        second = self.launcher.run_async("ombrax://play/duskmarch")
        self.assertEqual(second.wait(timeout=60), 0)
        wait_for(lambda: len(play()) == 2, "the handed-over link's play-request")
        wait_for(lambda: wintool("state", *MAIN) == "visible", "the window to show")

        # The tray's menu: its second item, "종료", ends the launcher with 0. (Wine keeps a menu's
        # items within its process: their texts cannot be read from here.)
        wintool("tray-menu", TRAY_CLASS, "2")
        self.assertEqual(self.process.wait(timeout=60), 0)
        wait_for(lambda: not running_from(self.launcher.dir), "the launcher's processes to end", 30)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[6:7]])
