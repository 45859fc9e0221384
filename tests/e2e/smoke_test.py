#!/usr/bin/env python3
"""Smoke test of the real windowed launcher on an X display.

Starts `ombrax-launcher` with a throw-away data folder, waits until the page has drawn its skeleton
and asked the native side for the launcher version, checks the window and the background video,
takes a screenshot, sends the window a close request (which must only hide it), then drives the
tray menu over D-Bus: "OMBRAX 열기" shows the window again and "종료" must end the process with
exit code 0. Started again, the launcher shows the first screen the first start kept before its
page has loaded, then the page; with that picture damaged, it starts as the first time did.

    smoke_test.py --launcher PATH [--artifacts DIR]

Without DISPLAY the script runs itself again inside scripts/session.sh (Xvfb, D-Bus, keyring).
"""
import argparse
import array
import ctypes
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION = os.path.join(HERE, "..", "..", "scripts", "session.sh")
FOOTER = "OMBRAX Launcher v0.4.1"
START_PAGE = "ombrax-ui://app/index.html"


class Failure(Exception):
    pass


# The launchers' error output of this run, shown when it fails: a process that died (a sanitizer
# report, an abort) says why only there.
LAUNCHER_LOGS = []


def launcher_log(path):
    LAUNCHER_LOGS.append(path)
    return path


def print_launcher_logs(lines=80):
    for path in LAUNCHER_LOGS:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                tail = f.read().splitlines()[-lines:]
        except OSError:
            continue
        if tail:
            print(f"--- last lines of {path}", *tail, sep="\n", file=sys.stderr)


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout, proc):
    """Polls predicate() until it returns a true value; fails early when the launcher died."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        check(proc.poll() is None, f"launcher ended (code {proc.returncode}) while waiting for {what}")
        time.sleep(0.25)
    raise Failure(f"timed out after {timeout}s waiting for {what}")


def read_state(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def unused_loopback_port():
    """A loopback port nobody listens on: connections to it are refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


_X11 = None


def xlib():
    """libX11 with the prototypes of the calls the tests make."""
    global _X11
    if _X11 is None:
        x11 = ctypes.CDLL("libX11.so.6")
        display, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
        prototypes = {
            "XOpenDisplay": (display, [ctypes.c_char_p]),
            "XCloseDisplay": (ctypes.c_int, [display]),
            "XDefaultRootWindow": (window, [display]),
            "XQueryTree": (ctypes.c_int, [display, window, ctypes.POINTER(window), ctypes.POINTER(window),
                                          ctypes.POINTER(ctypes.POINTER(window)), ctypes.POINTER(ctypes.c_uint)]),
            "XFetchName": (ctypes.c_int, [display, window, ctypes.POINTER(ctypes.c_char_p)]),
            "XGetWindowAttributes": (ctypes.c_int, [display, window, ctypes.POINTER(XWindowAttributes)]),
            "XGetImage": (ctypes.POINTER(XImage), [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                                   ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]),
            "XDestroyImage": (ctypes.c_int, [ctypes.POINTER(XImage)]),
            "XFree": (ctypes.c_int, [ctypes.c_void_p]),
            "XSync": (ctypes.c_int, [display, ctypes.c_int]),
            "XFlush": (ctypes.c_int, [display]),
            "XInternAtom": (atom, [display, ctypes.c_char_p, ctypes.c_int]),
            "XSendEvent": (ctypes.c_int, [display, window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]),
            "XCreateSimpleWindow": (window, [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                             ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]),
            "XSetSelectionOwner": (ctypes.c_int, [display, atom, window, ctypes.c_ulong]),
            "XGetSelectionOwner": (window, [display, atom]),
        }
        for name, (result, arguments) in prototypes.items():
            function = getattr(x11, name)
            function.restype, function.argtypes = result, arguments
        _X11 = x11
    return _X11


class XConnection:
    """One lasting connection to the X display for the tests' frequent looks at windows. Each short
    X client (xdotool, xwininfo, import) is a connection that comes and goes, and Xvfb drops
    connections being set up when another one goes at that moment: the launcher's own among them."""

    IS_VIEWABLE = 2
    Z_PIXMAP = 2

    def __init__(self):
        x11 = xlib()
        # A window may go between two requests: its errors are answers, not the end of the test.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x11.XSetErrorHandler(self._on_error)
        self._x11 = x11
        self.name = os.environ.get("DISPLAY")
        self.display = x11.XOpenDisplay(None)
        check(self.display, f"cannot open the X display {self.name}")

    _shared = None

    @classmethod
    def get(cls):
        """The connection to the display this process now uses (made on first use)."""
        if cls._shared is None or cls._shared.name != os.environ.get("DISPLAY"):
            cls._shared = XConnection()
        return cls._shared

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self._x11.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self._x11.XFree(children)
        return found

    def _name(self, window):
        name = ctypes.c_char_p()
        if not self._x11.XFetchName(self.display, window, ctypes.byref(name)) or not name.value:
            return None
        value = name.value.decode("utf-8", "replace")
        self._x11.XFree(name)
        return value

    def windows(self, name):
        """Windows titled `name`, in the order of the window tree (the top-level ones and theirs)."""
        found, todo = [], self._children(self._x11.XDefaultRootWindow(self.display))
        for _ in range(3):
            below = []
            for window in todo:
                if self._name(window) == name:
                    found.append(window)
                below.extend(self._children(window))
            todo = below
        return found

    def attributes(self, window):
        attrs = XWindowAttributes()
        if not self._x11.XGetWindowAttributes(self.display, window, ctypes.byref(attrs)):
            return None
        return attrs

    def viewable(self, window):
        attrs = self.attributes(window)
        return attrs is not None and attrs.map_state == XConnection.IS_VIEWABLE

    def picture(self, window):
        """What the window shows now: (number of distinct colours, colour of its centre as "#RRGGBB"),
        or (0, None) when it cannot be read."""
        attrs = self.attributes(window)
        if attrs is None or attrs.map_state != XConnection.IS_VIEWABLE:
            return 0, None
        image = self._x11.XGetImage(self.display, window, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF,
                                    XConnection.Z_PIXMAP)
        if not image:
            return 0, None
        try:
            im = image.contents
            width, height, stride, bits = im.width, im.height, im.bytes_per_line, im.bits_per_pixel
            rows = ctypes.string_at(im.data, stride * height) if bits == 32 else b""
        finally:
            self._x11.XDestroyImage(image)
        check(bits == 32, f"window picture with {bits} bits per pixel")
        pixels = array.array("I")
        for y in range(height):
            pixels.frombytes(rows[y * stride:y * stride + 4 * width])
        colours = len({p & 0xFFFFFF for p in pixels})
        centre = pixels[(height // 2) * width + width // 2] & 0xFFFFFF
        return colours, f"#{centre:06X}"


def x_windows(name):
    return XConnection.get().windows(name)


def window_info(window):
    """xwininfo's "Key: value" lines; window is an id or "root"."""
    which = ["-root"] if window == "root" else ["-id", str(window)]
    out = subprocess.run(["xwininfo"] + which, capture_output=True, text=True, check=True).stdout
    info = {}
    for line in out.splitlines():
        key, sep, value = line.strip().partition(":")
        if sep:
            info[key.strip()] = value.strip()
    return info


def is_viewable(window):
    return XConnection.get().viewable(window)


def mapped_window(name):
    for w in x_windows(name):
        if is_viewable(w):
            return w
    return None


def send_delete_request(window):
    """Sends WM_DELETE_WINDOW, the request a window manager sends for Alt+F4 or a close button.

    There is no window manager on the test display, so the client message goes to the window
    directly (xdotool's windowclose would destroy the window instead of asking it to close).
    """
    x11 = xlib()
    display = XConnection.get().display
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    check(x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)) != 0, "XSendEvent failed")
    x11.XFlush(display)


class XEmbedTrayHost:
    """Stands in for a desktop's system tray: owns the _NET_SYSTEM_TRAY_S0 selection of the display
    while it is open (the test display has no panel). Docking requests are left unanswered."""

    def __init__(self):
        x11 = xlib()
        self._x11 = x11
        self._display = x11.XOpenDisplay(None)
        check(self._display, "cannot open the X display")
        window = x11.XCreateSimpleWindow(self._display, x11.XDefaultRootWindow(self._display), 0, 0, 1, 1, 0, 0, 0)
        atom = x11.XInternAtom(self._display, b"_NET_SYSTEM_TRAY_S0", 0)
        x11.XSetSelectionOwner(self._display, atom, window, 0)
        x11.XSync(self._display, 0)
        check(x11.XGetSelectionOwner(self._display, atom) == window, "could not take the system tray selection")

    def close(self):
        """The tray goes away (its window and selection with the connection)."""
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None


def gdbus_call(dest, path, method, *args):
    """One session-bus call through gdbus; returns its printed GVariant reply or None on failure."""
    out = subprocess.run(["gdbus", "call", "--session", "--timeout", "3", "--dest", dest,
                          "--object-path", path, "--method", method, "--", *args],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def tray_menu(pid):
    """Finds the launcher's exported tray: (bus name, item path, menu path, [(item id, label)])."""
    names = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames") or ""
    for name in re.findall(r"'(:[0-9.]+)'", names):
        owner = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        if not owner or re.search(r"uint32 (\d+)", owner).group(1) != str(pid):
            continue
        tree = subprocess.run(["gdbus", "introspect", "--session", "--dest", name,
                               "--object-path", "/", "--recurse"], capture_output=True, text=True).stdout
        menus = re.findall(r"node (/org/ayatana/NotificationItem/[^ /]+)/Menu ", tree)
        if not menus:
            continue
        layout = gdbus_call(name, menus[0] + "/Menu", "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []") or ""
        items = [(int(i), re.search(r"'label': <'([^']*)'>", props).group(1))
                 for i, props in re.findall(r"<\((\d+), \{([^}]*)\}", layout) if "'label'" in props]
        return name, menus[0], menus[0] + "/Menu", items
    return None


def click_tray_item(tray, label, ends_process=False):
    """Sends the menu item a click as a tray host does. A click that ends the process may lose its
    reply, so only the other clicks must be answered."""
    name, _, menu, items = tray
    item = next(i for i, text in items if text == label)
    answered = gdbus_call(name, menu, "com.canonical.dbusmenu.Event", str(item), "clicked", "<0>", "0")
    check(ends_process or answered is not None, f"clicking tray item {label!r} failed")


def end_process(proc, timeout=30):
    """Asks a process to end (SIGTERM) and waits; kills it after `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


STDERR_MARKERS = ("OMBRAX 런처를 시작할 수 없어요", "AddressSanitizer", "runtime error:")


def check_stderr_file(path, name):
    """The launcher's error output holds no start failure and no sanitizer report."""
    with open(path, encoding="utf-8", errors="replace") as f:
        errors = f.read()
    for marker in STDERR_MARKERS:
        check(marker not in errors, f"{name} stderr contains {marker!r} (see {path})")


def software_rendering():
    """Whether the launcher paints its page with the CPU here: no GPU render node, or software GL
    forced."""
    forced = os.environ.get("LIBGL_ALWAYS_SOFTWARE", "")
    if forced not in ("", "0", "false"):
        return True
    try:
        return not any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        return True


def web_processes(pid):
    """The WebKit web processes below process `pid`."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if rest[0] != "Z":
            parents[int(entry)], names[int(entry)] = int(rest[1]), name
    def below(p):
        while p in parents:
            p = parents[p]
            if p == pid:
                return True
        return False
    return [p for p, name in names.items() if name.startswith("WebKitWebProces") and below(p)]


def window_picture(window):
    """What the window shows now: (number of distinct colours, colour of its centre as "#RRGGBB")."""
    return XConnection.get().picture(window)


KEPT_TEST_COLOUR = "#FF00FF"


def paint_kept_first_screen(path):
    """Replaces the kept picture's pixels by one colour the page never shows, its header kept."""
    with open(path, "rb") as f:
        head = f.read(96)
    _, width, height, stride, _ = struct.unpack("<8s4I", head[:24])
    row = b"\xff\x00\xff\xff" * width + b"\0" * (stride - 4 * width)  # opaque #FF00FF, as cairo keeps it
    with open(path, "wb") as f:
        f.write(head + row * height)


def kept_first_pixel(path):
    with open(path, "rb") as f:
        return f.read(100)[96:100]


def later_start(launcher, env, artifacts, name, kept_shown, settled=None):
    """Starts the launcher again with the data of the first start; checks what its window shows
    first (the kept first screen, painted in KEPT_TEST_COLOUR, or the page, never an empty window)
    and that the page comes, then waits for settled=(what, predicate) if given before ending it."""
    state_file = env["OMBRAX_AUTOMATION_DUMP"]
    if os.path.exists(state_file):
        os.unlink(state_file)
    with open(launcher_log(os.path.join(artifacts, f"launcher-{name}.stderr.txt")), "wb") as err:
        proc = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        window = None
        deadline = time.monotonic() + 60
        while window is None and time.monotonic() < deadline and proc.poll() is None:
            # One short X client at a time: a display hammered with connections refuses some,
            # the launcher's own among them.
            window = mapped_window("OMBRAX")
            time.sleep(0.05)
        check(window is not None, f"{name}: no window (launcher ended with code {proc.poll()})")
        # Mapped, it is black until its first frame is drawn.
        colours, centre = window_picture(window)
        while centre in ("#000000", None) and time.monotonic() < deadline:
            colours, centre = window_picture(window)
        if kept_shown:
            check(centre == KEPT_TEST_COLOUR, f"{name}: the window first showed {centre}, not the kept picture")
        else:
            check(colours >= 24 and centre != KEPT_TEST_COLOUR,
                  f"{name}: the window first showed {colours} colours, centre {centre}")
        state = wait_for(f'{name}: footer "{FOOTER}"',
                         lambda: (s := read_state(state_file)) and s.get("lver") == FOOTER and s, 90, proc)
        check(state["url"] == START_PAGE, f"{name}: page URL {state['url']!r}")
        def page_shown():
            check(is_viewable(window), f"{name}: the window went away")
            colours, centre = window_picture(window)
            return colours >= 24 and centre != KEPT_TEST_COLOUR
        wait_for(f"{name}: the page on the window", page_shown, 30, proc)
        if settled:
            wait_for(f"{name}: {settled[0]}", settled[1], 30, proc)
    finally:
        end_process(proc)


def screen_size():
    info = window_info("root")
    return int(info["Width"]), int(info["Height"])


def run(launcher, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="ombrax-smoke-")
    state_file = os.path.join(work, "page-state.json")
    dead = f"https://127.0.0.1:{unused_loopback_port()}"
    env = dict(os.environ)
    env.update({
        "LOCALAPPDATA": os.path.join(work, "localappdata"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        # GTK and WebKit keep process-lifetime allocations that the leak checker would report.
        "ASAN_OPTIONS": ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"])),
        "OMBRAX_AUTOMATION_DUMP": state_file,
        # Servers that refuse at once: the page shows its offline states without waiting for timeouts.
        "OMBRAX_PATCH_BASE_URL": dead,
        "OMBRAX_ACCOUNT_API_URL": dead,
        "OMBRAX_SIGNIN_URL": dead + "/signin",
    })
    stdout_path = os.path.join(artifacts, "launcher-smoke.stdout.txt")
    stderr_path = launcher_log(os.path.join(artifacts, "launcher-smoke.stderr.txt"))
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        proc = subprocess.Popen([launcher], env=env, stdout=out, stderr=err)
    try:
        # 1. The page loaded from the built-in assets, found the host bridge and got the version
        #    through it (the footer text is written from the launcher_version answer).
        state = wait_for(f'footer "{FOOTER}"',
                         lambda: (s := read_state(state_file)) and s.get("lver") == FOOTER and s,
                         90, proc)
        check(state["url"] == START_PAGE, f"page URL {state['url']!r}")
        check(state["host_bridge"] == "object", "window.ombraxHost missing")
        check(state["acct_btn"], "skeleton without #acct-btn")
        # The page's text faces: those of its list this desktop lacks are left out, so the face
        # used is the first one installed, found without a lookup for each missing one.
        installed = set(subprocess.run(["fc-list", ":", "family"], capture_output=True,
                                       text=True).stdout.replace(",", "\n").split("\n"))
        named = [f.strip().strip('"') for f in (state.get("font") or "").split(",")]
        check(named and named[-1] == "sans-serif", f"page font list {state.get('font')!r}")
        # A face that covers Hangul comes first, so no Korean letter is drawn from a Latin face.
        if "Noto Sans CJK KR" in installed:
            check(named[0] == "Noto Sans CJK KR", f"page font list {state.get('font')!r}")
        for family in ("Noto Sans CJK KR", "NanumGothic", "Segoe UI Variable", "Segoe UI", "Malgun Gothic"):
            check((family in named) == (family in installed),
                  f"{family!r} {'' if family in installed else 'not '}installed but the page font list is "
                  f"{state.get('font')!r}")

        # 2. The background video from the page's own scheme loads without an error.
        def video_ok():
            s = read_state(state_file) or {}
            v = s.get("video") or {}
            check(v.get("error") is None, f"video error code {v.get('error')}")
            return v.get("ready_state", 0) >= 2 and v
        video = wait_for("the background video", video_ok, 30, proc)
        check(not video["paused"], "video is paused (autoplay without a gesture failed)")

        # 3. The window: titled "OMBRAX", 1280x760, centred, minimum size 1080x660.
        window = wait_for("a mapped window named OMBRAX", lambda: mapped_window("OMBRAX"), 10, proc)
        info = window_info(window)
        width, height = int(info["Width"]), int(info["Height"])
        check((width, height) == (1280, 760), f"window size {width}x{height}")
        sw, sh = screen_size()
        x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        check(abs(x - (sw - width) // 2) <= 1 and abs(y - (sh - height) // 2) <= 1,
              f"window at {x},{y} on a {sw}x{sh} screen is not centred")
        hints = subprocess.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"],
                               capture_output=True, text=True).stdout
        check("minimum size: 1080 by 660" in hints, f"size hints: {hints.strip()}")
        if os.path.isfile(os.path.join(HERE, "..", "..", "icons", "32x32.png")):
            icon = subprocess.run(["xprop", "-id", str(window), "_NET_WM_ICON"], capture_output=True, text=True).stdout
            check(icon.startswith("_NET_WM_ICON(CARDINAL) ="), "the window has no icon")

        time.sleep(1.0)  # let the last frame reach the screen
        shot = os.path.join(artifacts, "launcher-smoke.png")
        subprocess.run(["import", "-window", "root", shot], check=True)

        # 3b. The loop plays only while the window has the focus: another program's window takes it
        #     and the video pauses; focused again, it plays.
        other = subprocess.Popen(["xev", "-geometry", "200x100+0+0"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            other_window = wait_for("another program's window", lambda: mapped_window("Event Tester"), 10, proc)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(other_window)], check=True, timeout=10)
            wait_for("the video to pause without the focus",
                     lambda: ((read_state(state_file) or {}).get("video") or {}).get("paused") is True, 10, proc)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
            wait_for("the video to play with the focus back",
                     lambda: ((read_state(state_file) or {}).get("video") or {}).get("paused") is False, 10, proc)
        finally:
            other.kill()
            other.wait()

        # 3c. Painted by the CPU (no GPU render node here), the window process loads no GL driver,
        #     while the page's process, which needs one, starts with none of the settings that keep
        #     it out of the window process.
        if software_rendering():
            with open(f"/proc/{proc.pid}/maps") as f:
                drivers = sorted({line.split()[-1] for line in f if "_dri.so" in line or "libLLVM" in line})
            check(drivers == [], f"the window process loaded GL drivers: {drivers}")
            web = web_processes(proc.pid)
            check(len(web) == 1, f"web processes of the launcher: {web}")
            with open(f"/proc/{web[0]}/environ", "rb") as f:
                names = {entry.split(b"=", 1)[0] for entry in f.read().split(b"\0") if entry}
            leaked = names & {b"GDK_GL", b"__EGL_VENDOR_LIBRARY_FILENAMES"}
            check(not leaked, f"the web process inherited {sorted(leaked)}")

        # 3d. The page's web process ends on its own (a crash, the system's memory killer): the page
        #     is loaded again in a new one, and the window shows it again.
        web = web_processes(proc.pid)
        check(len(web) == 1, f"web processes of the launcher: {web}")
        os.kill(web[0], signal.SIGKILL)
        wait_for("the ended web process to go", lambda: web[0] not in web_processes(proc.pid), 10, proc)
        time.sleep(1.0)  # a page-state answer already on its way is written first
        os.unlink(state_file)
        state = wait_for("the page loaded again",
                         lambda: (s := read_state(state_file)) and s.get("lver") == FOOTER and s, 60, proc)
        check(state["url"] == START_PAGE, f"page URL {state['url']!r} after the web process ended")
        def page_drawn():
            colours, _ = window_picture(window)
            return colours >= 24
        wait_for("the page on the window again", page_drawn, 30, proc)
        # One that keeps ending is not started again and again: the fourth end within a minute
        # stays ended.
        # Each is ended once it has the page: one killed while it is still starting, before it has
        # reported to the window process, makes WebKit abort the window process itself.
        for n in (2, 3, 4):
            if n > 2:
                time.sleep(1.0)  # a page-state answer already on its way is written first
                if os.path.exists(state_file):
                    os.unlink(state_file)
                wait_for(f"the page in web process {n}",
                         lambda: (s := read_state(state_file)) and s.get("lver") == FOOTER, 60, proc)
            web = web_processes(proc.pid)
            check(len(web) == 1, f"web processes of the launcher: {web}")
            os.kill(web[0], signal.SIGKILL)
            wait_for(f"web process {n} to go", lambda: web[0] not in web_processes(proc.pid), 10, proc)
        wait_for("the launcher to say it gives up",
                 lambda: "ended (crashed) again; not restarted" in open(stderr_path, errors="replace").read(),
                 10, proc)
        time.sleep(2.0)
        check(web_processes(proc.pid) == [], "a web process started after the fourth end")
        # The window says so (text on the plain background: some hundreds of colours, where the
        # page's art has thousands) instead of keeping the ended page's last picture, which takes no
        # input; its button (which has the focus) loads the page once more.
        time.sleep(0.5)
        colours, _ = window_picture(window)
        subprocess.run(["import", "-window", "root", os.path.join(artifacts, "launcher-page-failed.png")], check=True)
        check(8 <= colours < 2000, f"the window shows {colours} colours once the page is given up, not the message")
        if os.path.exists(state_file):
            os.unlink(state_file)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
        wait_for("the page loaded again after the retry",
                 lambda: (s := read_state(state_file)) and s.get("lver") == FOOTER, 60, proc)
        wait_for("the page on the window after the retry", page_drawn, 30, proc)
        check(len(web_processes(proc.pid)) == 1, "no web process after the retry")

        # 4. With a tray on the desktop, a close request hides the window; the process lives on.
        tray_host = XEmbedTrayHost()
        send_delete_request(window)
        wait_for("the window to hide", lambda: not is_viewable(window), 10, proc)
        time.sleep(1.0)
        check(proc.poll() is None, f"launcher ended after a close request (code {proc.returncode})")

        # 5. The tray: title "OMBRAX", an installed icon, the two items in order. "OMBRAX 열기" shows
        #    the hidden window again; "종료" ends the process with exit code 0.
        tray = wait_for("the tray on the session bus", lambda: tray_menu(proc.pid), 10, proc)
        name, item_path, _, items = tray
        check([text for _, text in items] == ["OMBRAX 열기", "종료"], f"tray menu items {items}")
        title = gdbus_call(name, item_path, "org.freedesktop.DBus.Properties.Get",
                           "org.kde.StatusNotifierItem", "Title")
        check(title is not None and "'OMBRAX'" in title, f"tray title {title}")
        icon = gdbus_call(name, item_path, "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem", "IconName") or ""
        # The icon is named by its file, kept in the launcher's own cache folder (never the user's
        # icon theme, where it would outlive the package).
        icon_name = re.search(r"'([^']*)'", icon).group(1) if "'" in icon else ""
        check(os.path.isabs(icon_name) and os.path.isfile(icon_name) and
              not icon_name.startswith(env["XDG_DATA_HOME"]), f"tray icon {icon!r} is not a file of the launcher's")

        click_tray_item(tray, "OMBRAX 열기")
        wait_for("the window to show again", lambda: is_viewable(window),
                 10, proc)
        click_tray_item(tray, "종료", ends_process=True)
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("launcher did not end within 30s of the tray's quit item")
        check(code == 0, f"exit code {code} after the tray's quit item")
        tray_host.close()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    # 6. The first screen is kept for the next start, readable by the user alone; that start shows
    #    it before its page has loaded, then the page.
    kept = os.path.join(env["LOCALAPPDATA"], "Programs", "OMBRAX", ".cache", "first-screen")
    check(os.path.isfile(kept), "no first screen kept")
    check(os.stat(kept).st_mode & 0o077 == 0, f"kept first screen mode {os.stat(kept).st_mode:o}")
    size = os.path.getsize(kept)
    paint_kept_first_screen(kept)
    later_start(launcher, env, artifacts, "later-start", kept_shown=True,
                settled=("the page's own first screen kept", lambda: os.path.getsize(kept) == size and
                         kept_first_pixel(kept) != b"\xff\x00\xff\xff"))

    # 7. A damaged picture is not shown: the start is as the first one, and a whole one replaces it.
    with open(kept, "r+b") as f:
        f.truncate(size // 2)
    later_start(launcher, env, artifacts, "damaged-first-screen", kept_shown=False,
                settled=("a whole first screen kept again", lambda: os.path.getsize(kept) == size))

    for name in ("smoke", "later-start", "damaged-first-screen"):
        check_stderr_file(os.path.join(artifacts, f"launcher-{name}.stderr.txt"), f"launcher ({name})")
    print(f"ok: screenshot {shot}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "artifacts"))
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execv(SESSION, [SESSION, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    try:
        run(os.path.abspath(args.launcher), os.path.abspath(args.artifacts))
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        print_launcher_logs()
        sys.exit(1)


if __name__ == "__main__":
    main()
