"""Development account server: sign-in codes, session tokens that rotate on refresh, launch tickets,
a friends list, and a small sign-in page that sends the browser back to the launcher.

Everything lives in memory and is rebuilt by POST /_control/reset. Tests steer it through /_control:

    POST /_control/fault        {"path": "/friends", "status": 503, "body": "text" | JSON value,
                                 "headers": {name: value}, "stall": seconds, "stall_body": seconds,
                                 "times": N, "method": "GET"}
                                the next N (default 1; -1: every) requests to that path get this answer
                                instead of the real one. "stall" waits before answering; "stall_body"
                                sends the headers, then waits before the body. Without "status" the real
                                answer follows the stall. A missing "body" is an empty body.
    POST /_control/reset        fresh users, friends, codes and tokens; no faults; empty log
    GET|POST /_control/log      {"requests": [{"method", "path", "auth", "token_valid", "content_type",
                                 "user_agent", "body"}]} (never a token value)
    POST /_control/issue_code   {"user": displayId?} -> {"code": C}: a fresh one-time sign-in code
    POST /_control/token        {"user": displayId?} -> {"token": T}: a valid session token
    POST /_control/tickets      -> {"tickets": [...]}: launch tickets issued so far

The user defaults to the demo user "플레이어#1234".
"""
import html
import json
import re
import secrets
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEMO_USER = "플레이어#1234"
BANNED_USER = "차단됨#0403"
DISPLAY_ID = re.compile(r"^[^#\s]{1,16}#[0-9]{4}$")

# (id, displayId, name, email, presence)
_USERS = [
    ("u-1001", DEMO_USER, "플레이어", "player@example.test", "online"),
    ("u-2001", "별빛#2001", "별빛", "starlight@example.test", "online"),
    ("u-3302", "검은늑대#3302", "검은늑대", "wolf@example.test", "searching"),
    ("u-4410", "하늘#4410", "하늘", "sky@example.test", "in_match"),
    ("u-5120", "조용한밤#5120", "조용한밤", "night@example.test", "offline"),
    ("u-6001", "새벽#6001", "새벽", "dawn@example.test", "online"),
    ("u-7002", "바람#7002", "바람", "wind@example.test", "offline"),
    ("u-8080", "모험가#8080", "모험가", "explorer@example.test", "searching"),
    ("u-0001", "테스터#0001", "테스터", "tester@example.test", "offline"),
    ("u-0403", BANNED_USER, "차단됨", "banned@example.test", "offline"),
]


class Store:
    """Users, friendships, requests, codes, tokens and tickets behind one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.users = {u[0]: {"id": u[0], "displayId": u[1], "name": u[2], "email": u[3], "state": u[4]}
                      for u in _USERS}
        self.friends = {frozenset(p) for p in [("u-1001", "u-2001"), ("u-1001", "u-3302"),
                                                ("u-1001", "u-4410"), ("u-1001", "u-5120")]}
        self.requests = {("u-6001", "u-1001"), ("u-1001", "u-7002")}  # (from, to)
        self.codes = {}  # sign-in code -> user id, removed on use
        self.tokens = {}  # session token -> user id, removed on refresh
        self.tickets = []
        self.faults = []
        self.log = []

    def user_by_display(self, display_id):
        for u in self.users.values():
            if u["displayId"] == display_id:
                return u
        return None

    def account(self, uid):
        u = self.users[uid]
        return {"id": u["id"], "displayId": u["displayId"], "name": u["name"], "email": u["email"]}

    def new_code(self, uid):
        code = secrets.token_urlsafe(24)
        self.codes[code] = uid
        return code

    def new_token(self, uid):
        token = "st_" + secrets.token_urlsafe(32)
        self.tokens[token] = uid
        return token

    def friends_document(self, uid):
        def entry(other, with_state=True):
            u = self.users[other]
            e = {"id": u["id"], "displayId": u["displayId"]}
            if with_state:
                e["state"] = u["state"]
            return e

        mine = sorted(next(iter(p - {uid})) for p in self.friends if uid in p)
        incoming = sorted(f for (f, t) in self.requests if t == uid)
        outgoing = sorted(t for (f, t) in self.requests if f == uid)
        return {"friends": [entry(o) for o in mine],
                "incoming": [entry(o) for o in incoming],
                "outgoing": [entry(o, False) for o in outgoing]}


STORE = Store()


def _take_fault(method, path):
    with STORE.lock:
        for f in STORE.faults:
            if f["path"] != path or (f.get("method") and f["method"] != method):
                continue
            if f["times"] > 0:
                f["times"] -= 1
                if f["times"] == 0:
                    STORE.faults.remove(f)
            return f
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OmbraxDevAccount/1"

    def log_message(self, fmt, *args):  # quiet: request lines go to the control log instead
        pass

    # ---- plumbing ----

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body=b"", content_type="application/json", extra=None, stall_body=0):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False)
        if isinstance(body, str):
            body = body.encode("utf-8")
        try:
            self.send_response(status)
            if body:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if stall_body:
                self.wfile.flush()
                time.sleep(stall_body)
            if body and self.command != "HEAD":
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, OSError):
            self.close_connection = True

    def _json(self, status, value):
        self._send(status, json.dumps(value, ensure_ascii=False))

    def _bearer_user(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        with STORE.lock:
            return STORE.tokens.get(auth[len("Bearer "):])

    def _record(self, path, raw):
        auth = self.headers.get("Authorization")
        entry = {"method": self.command, "path": path, "auth": auth is not None,
                 "token_valid": self._bearer_user() is not None,
                 "content_type": self.headers.get("Content-Type"),
                 "user_agent": self.headers.get("User-Agent"),
                 "body": raw.decode("utf-8", "replace")}
        with STORE.lock:
            STORE.log.append(entry)

    def _dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        raw = self._body()
        if path.startswith("/_control/"):
            return self._control(path, raw)
        self._record(path, raw)
        fault = _take_fault(self.command, path)
        if fault is not None:
            if fault.get("stall"):
                time.sleep(fault["stall"])
            if fault.get("status") is not None:
                body = fault.get("body", "")
                if not isinstance(body, str):
                    body = json.dumps(body, ensure_ascii=False)
                return self._send(fault["status"], body, extra=fault.get("headers"),
                                  stall_body=fault.get("stall_body", 0))
        route = ROUTES.get((self.command, path))
        if route is None:
            return self._json(404, {"error": "not_found"})
        return route(self, url, raw)

    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def do_PUT(self):
        self._dispatch()

    def do_DELETE(self):
        self._dispatch()

    # ---- control ----

    def _control(self, path, raw):
        try:
            args = json.loads(raw) if raw.strip() else {}
        except ValueError:
            return self._json(400, {"error": "control body is not JSON"})
        if not isinstance(args, dict):
            args = {}
        uid = None
        if path in ("/_control/issue_code", "/_control/token"):
            with STORE.lock:
                u = STORE.user_by_display(args.get("user", DEMO_USER))
            if u is None:
                return self._json(404, {"error": "unknown user"})
            uid = u["id"]
        with STORE.lock:
            if path == "/_control/fault":
                if "path" not in args:
                    return self._json(400, {"error": "path required"})
                fault = dict(args)
                fault["times"] = int(args.get("times", 1))
                STORE.faults.append(fault)
                return self._json(200, {"ok": True})
            if path == "/_control/reset":
                STORE.reset()
                return self._json(200, {"ok": True})
            if path == "/_control/log":
                return self._json(200, {"requests": list(STORE.log)})
            if path == "/_control/issue_code":
                return self._json(200, {"code": STORE.new_code(uid)})
            if path == "/_control/token":
                return self._json(200, {"token": STORE.new_token(uid)})
            if path == "/_control/tickets":
                return self._json(200, {"tickets": list(STORE.tickets)})
        return self._json(404, {"error": "unknown control"})

    # ---- account API ----

    def redeem(self, _url, raw):
        try:
            code = json.loads(raw).get("code")
        except (ValueError, AttributeError):
            return self._json(400, {"error": "format"})
        with STORE.lock:
            uid = STORE.codes.pop(code, None) if isinstance(code, str) else None
            if uid is None:
                return self._json(400, {"error": "invalid_code"})
            if STORE.users[uid]["displayId"] == BANNED_USER:
                return self._json(403, {"error": "suspended"})
            token = STORE.new_token(uid)
            return self._json(200, {"token": token, "account": STORE.account(uid)})

    def refresh(self, _url, _raw):
        auth = self.headers.get("Authorization") or ""
        old = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        with STORE.lock:
            uid = STORE.tokens.pop(old, None) if old else None
            if uid is None:
                return self._json(401, {"error": "unauthorized"})
            if STORE.users[uid]["displayId"] == BANNED_USER:
                return self._json(403, {"error": "suspended"})
            token = STORE.new_token(uid)
            return self._json(200, {"token": token, "account": STORE.account(uid)})

    def ping(self, _url, _raw):
        self._json(200, {"ok": True})

    def launch_ticket(self, _url, _raw):
        uid = self._bearer_user()
        if uid is None:
            return self._json(401, {"error": "unauthorized"})
        with STORE.lock:
            ticket = "lt_" + secrets.token_urlsafe(18)
            STORE.tickets.append(ticket)
        self._json(200, {"code": ticket})

    def friends(self, _url, _raw):
        uid = self._bearer_user()
        if uid is None:
            return self._json(401, {"error": "unauthorized"})
        with STORE.lock:
            doc = STORE.friends_document(uid)
        self._json(200, doc)

    def _friend_action(self, raw, act):
        uid = self._bearer_user()
        if uid is None:
            return self._json(401, {"error": "unauthorized"})
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            return self._json(400, {"error": "format"})
        with STORE.lock:
            return act(uid, body if isinstance(body, dict) else {})

    def friend_request(self, _url, raw):
        def act(uid, body):
            display = body.get("displayId")
            if not isinstance(display, str) or not DISPLAY_ID.match(display):
                return self._json(400, {"error": "format"})
            other = STORE.user_by_display(display)
            if other is None or other["id"] == uid:
                return self._json(404, {"error": "not_found"})
            oid = other["id"]
            if (oid, uid) in STORE.requests:
                STORE.requests.discard((oid, uid))
                STORE.friends.add(frozenset((uid, oid)))
            elif frozenset((uid, oid)) not in STORE.friends:
                STORE.requests.add((uid, oid))
            return self._json(200, {"ok": True})
        self._friend_action(raw, act)

    def friend_accept(self, _url, raw):
        def act(uid, body):
            oid = body.get("id")
            if (oid, uid) not in STORE.requests:
                return self._json(404, {"error": "not_found"})
            STORE.requests.discard((oid, uid))
            STORE.friends.add(frozenset((uid, oid)))
            return self._json(200, {"ok": True})
        self._friend_action(raw, act)

    def friend_remove(self, _url, raw):
        def act(uid, body):
            oid = body.get("id")
            found = False
            for rel in ((oid, uid), (uid, oid)):
                if rel in STORE.requests:
                    STORE.requests.discard(rel)
                    found = True
            if frozenset((uid, oid)) in STORE.friends:
                STORE.friends.discard(frozenset((uid, oid)))
                found = True
            if not found:
                return self._json(404, {"error": "not_found"})
            return self._json(200, {"ok": True})
        self._friend_action(raw, act)

    def invite_dismiss(self, _url, raw):
        self._friend_action(raw, lambda uid, body: self._json(200, {"ok": True}))

    # ---- web-site sign-in page ----

    def signin_page(self, url, _raw):
        q = urllib.parse.parse_qs(url.query)
        state = (q.get("state") or [""])[-1]
        if (q.get("launcher") or [""])[-1] != "1" or not state:
            return self._send(400, "<!doctype html><meta charset=utf-8><p>잘못된 요청이에요</p>",
                              "text/html; charset=utf-8")
        page = f"""<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>OMBRAX 로그인</title>
<style>body{{background:#0b0c10;color:#eee;font-family:sans-serif;display:grid;place-items:center;height:100vh;margin:0}}
button{{font-size:18px;padding:12px 28px;border-radius:8px;border:0;background:#c8a24a;color:#111;cursor:pointer}}</style>
</head><body><form method="post" action="/signin/confirm">
<h1>OMBRAX 계정</h1><p>{html.escape(DEMO_USER)} 계정으로 런처에 로그인해요.</p>
<input type="hidden" name="state" value="{html.escape(state, quote=True)}">
<button id="signin" type="submit">로그인</button></form></body></html>"""
        self._send(200, page, "text/html; charset=utf-8")

    def signin_confirm(self, _url, raw):
        form = urllib.parse.parse_qs(raw.decode("utf-8", "replace"))
        state = (form.get("state") or [""])[-1]
        with STORE.lock:
            code = STORE.new_code(STORE.user_by_display(DEMO_USER)["id"])
        link = "ombrax://login?" + urllib.parse.urlencode({"code": code, "state": state})
        self._send(302, "", "text/plain", {"Location": link})


ROUTES = {
    ("POST", "/auth/code/redeem"): Handler.redeem,
    ("POST", "/auth/refresh"): Handler.refresh,
    ("GET", "/ping"): Handler.ping,
    ("POST", "/auth/code"): Handler.launch_ticket,
    ("GET", "/friends"): Handler.friends,
    ("POST", "/friends/request"): Handler.friend_request,
    ("POST", "/friends/accept"): Handler.friend_accept,
    ("POST", "/friends/remove"): Handler.friend_remove,
    ("POST", "/friends/invite/dismiss"): Handler.invite_dismiss,
    ("GET", "/signin"): Handler.signin_page,
    ("POST", "/signin/confirm"): Handler.signin_confirm,
}


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, ssl_context):
        super().__init__(addr, Handler)
        self._ssl = ssl_context

    def get_request(self):
        sock, addr = self.socket.accept()
        # The TLS handshake runs in the request's own thread, so one slow client cannot hold the
        # accept loop.
        return self._ssl.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (OSError, ValueError):
            return
        super().finish_request(request, client_address)


def make_server(host, port, ssl_context):
    """The account server on host:port (0: a free port), ready for serve_forever."""
    return _Server((host, port), ssl_context)
