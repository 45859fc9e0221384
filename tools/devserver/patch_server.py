"""The development patch server: serves a publish tree over HTTPS exactly as laid out by the publisher
(PUBLISH-ROOT/<game>/latest.json, <game>/<version>/manifest.json, .../files/<p>, <game>/blobs/<h>,
launcher/latest.json and anything else placed there), with faults that tests switch on.

Control endpoints (not logged):
    POST /_control/fault  {"path": "/duskmarch/1.0.0/files/a.bin", "kind": KIND, "times": N, ...}
        KIND "status"   answer with {"status": N} and a short text body
             "truncate" announce the full Content-Length, send only {"bytes": N} bytes, then close
             "corrupt"  the right length, but with bytes flipped
             "stall"    send the headers, wait {"seconds": S}, then send the body
             "close"    close the connection without answering
             "chunked"  the whole body, sent in chunks of {"chunk": N} bytes (default 4096) without a
                        Content-Length
             "endless"  status 200 and a body without end (blanks, chunked) until the client hangs up;
                        the path need not exist
             "ignore_ranges" the whole file with status 200 whatever Range asks
             "bad_range" a 206 whose Content-Range (and body) starts {"shift": N} bytes (default 1)
                        after where the Range asked
             "short_range" a 206 that announces the rest of the file but sends only {"bytes": N}
                        bytes of it, then closes
        Without a fault, a content file is sent with a strong ETag (of its bytes), Last-Modified and
        Accept-Ranges; a "Range: bytes=N-" (or N-M) is answered 206 with that part, unless If-Range
        names another version (then 200 with the whole file); a range past the end is answered 416.
             "trickle"  announce the full Content-Length, then send the file in {"pieces": N} pieces
                        {"gap": S} seconds apart (default 8 and 0.25), or, given {"bytes": N}, N bytes
                        every {"seconds": S} (default 5), until it is sent or the client hangs up
        "times" is how many requests the fault applies to (default: all). The path is matched against
        the request path without its query, after "%xx" decoding. A later fault for the same path
        replaces an earlier one; {"then": FAULT} names the fault that takes its place once its times
        are used up. "truncate" takes {"hold": S}: seconds to wait before closing.
    POST /_control/reset  clears every fault and the request log
    GET or POST /_control/log  the request targets (path with query) received since the last reset, in order
    GET or POST /_control/requests  one object per logged request: target, range and if_range (the
                                    request's headers or null), status and sent (body bytes written)
    GET or POST /_control/connections  the same as [connection number, target] pairs: requests that came
                                       over one connection share its number
"""
import email.utils
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import threading
import time
import urllib.parse

CONTROL = "/_control/"


class _State:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.faults = {}
        self.log = []
        self.connections = []  # [connection number, target] per logged request
        self.requests = []  # {target, range, if_range, status, sent} per logged request
        self.connection_count = 0

    def take_fault(self, path):
        """The fault for this path (and one use of it), or None."""
        with self.lock:
            fault = self.faults.get(path)
            if fault is None:
                return None
            times = fault.get("times")
            if times is not None:
                if times <= 1:
                    if isinstance(fault.get("then"), dict):
                        self.faults[path] = fault["then"]
                    else:
                        del self.faults[path]
                else:
                    fault["times"] = times - 1
            return dict(fault)


def _resolve(root, decoded):
    """The file below root that a decoded URL path names, or None when it names nothing servable."""
    if "\0" in decoded or not decoded.startswith("/"):
        return None
    parts = [p for p in decoded.split("/") if p != ""]
    if any(p in (".", "..") for p in parts):
        return None
    candidate = os.path.realpath(os.path.join(root, *parts))
    # Symbolic links inside the tree may not lead out of it either.
    if candidate != root and not candidate.startswith(root + os.sep):
        return None
    return candidate if os.path.isfile(candidate) else None


def _validators(target, data):
    """The strong ETag (of the bytes) and the Last-Modified date a content file is sent with."""
    etag = '"%s"' % hashlib.sha256(data).hexdigest()[:24]
    return etag, email.utils.formatdate(os.stat(target).st_mtime, usegmt=True)


def _content_type(path):
    if path.endswith(".json"):
        return "application/json"
    if path.endswith((".sig", ".txt")):
        return "text/plain; charset=utf-8"
    return "application/octet-stream"


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OmbraxPatchDev/1"
    sys_version = ""

    def setup(self):
        # The TLS handshake happens here, in the connection's own thread, so a client that never
        # finishes it cannot hold up the accepting thread.
        self.request.settimeout(60)
        with self.server.patch_state.lock:
            self.server.patch_state.connection_count += 1
            self.connection_number = self.server.patch_state.connection_count
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.close_connection = True
        super().setup()

    def log_message(self, fmt, *args):  # quiet: tests read /_control/log instead
        pass

    @property
    def state(self):
        return self.server.patch_state

    def _send(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_chunked(self, body, step):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command == "HEAD":
            return
        for i in range(0, len(body), step):
            piece = body[i : i + step]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def _send_endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b" " * 65536
        try:
            while True:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        except OSError:
            self.close_connection = True

    def _send_text(self, status, text):
        self._send(status, (text + "\n").encode(), "text/plain; charset=utf-8")

    def _abort_connection(self):
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            # A plain TCP shutdown without TLS close_notify: the client sees the connection break off.
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _split(self):
        raw = self.path.split("?", 1)[0].split("#", 1)[0]
        return raw, urllib.parse.unquote(raw, errors="replace")

    # --- control -----------------------------------------------------------------------------------

    def _control(self, name):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if name in ("log", "connections", "requests"):
            with self.state.lock:
                log = list({"log": self.state.log, "connections": self.state.connections,
                            "requests": self.state.requests}[name])
            return self._send(200, json.dumps(log).encode(), "application/json")
        if self.command == "POST" and name == "reset":
            with self.state.lock:
                self.state.faults.clear()
                self.state.log.clear()
                self.state.connections.clear()
                self.state.requests.clear()
            return self._send(200, b"{}", "application/json")
        if self.command == "POST" and name == "fault":
            try:
                fault = json.loads(body or b"{}")
                path = fault["path"]
                kind = fault["kind"]
            except (ValueError, KeyError, TypeError) as e:
                return self._send_text(400, "bad fault: %s" % e)
            if kind not in ("status", "truncate", "corrupt", "stall", "close", "chunked", "endless",
                            "ignore_ranges", "bad_range", "short_range", "trickle"):
                return self._send_text(400, "unknown fault kind: %s" % kind)
            with self.state.lock:
                self.state.faults[path] = fault
            return self._send(200, b"{}", "application/json")
        return self._send_text(404, "no such control")

    # --- content -----------------------------------------------------------------------------------

    def do_GET(self):
        raw, decoded = self._split()
        if raw.startswith(CONTROL):
            return self._control(raw[len(CONTROL):])
        record = {"target": self.path, "range": self.headers.get("Range"),
                  "if_range": self.headers.get("If-Range"), "status": None, "sent": 0}
        self.record = record
        with self.state.lock:
            self.state.log.append(self.path)
            self.state.connections.append([self.connection_number, self.path])
            self.state.requests.append(record)
        fault = self.state.take_fault(decoded)
        if fault is not None and fault["kind"] == "close":
            return self._abort_connection()
        if fault is not None and fault["kind"] == "status":
            return self._send_text(int(fault.get("status", 500)), "injected status")
        if fault is not None and fault["kind"] == "endless":
            return self._send_endless()

        target = _resolve(self.state.root, decoded)
        if target is None:
            return self._send_text(404, "not found")
        try:
            with open(target, "rb") as f:
                data = f.read()
        except OSError:
            return self._send_text(404, "not found")

        kind = fault["kind"] if fault is not None else None
        if kind in (None, "ignore_ranges", "bad_range", "short_range"):
            return self._send_content(target, data, kind, fault or {})
        if kind == "corrupt":
            flipped = bytearray(data)
            for i in range(0, len(flipped), max(1, len(flipped) // 8)):
                flipped[i] ^= 0xFF
            return self._send(200, bytes(flipped))
        if kind == "chunked":
            return self._send_chunked(data, max(1, int(fault.get("chunk", 4096))))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        etag, modified = _validators(target, data)
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.end_headers()
        if kind == "truncate":
            self.wfile.write(data[: int(fault.get("bytes", 0))])
            self.wfile.flush()
            time.sleep(float(fault.get("hold", 0)))
            return self._abort_connection()
        if kind == "trickle":
            if "bytes" in fault:
                step, pause = max(1, int(fault["bytes"])), float(fault.get("seconds", 5))
            else:
                step = max(1, -(-len(data) // max(1, int(fault.get("pieces", 8)))))
                pause = float(fault.get("gap", 0.25))
            try:
                for i in range(0, len(data), step):
                    self.wfile.write(data[i : i + step])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                self.close_connection = True
            return
        if kind == "stall":
            self.wfile.flush()
            time.sleep(float(fault.get("seconds", 30)))
            self.wfile.write(data)

    def _send_content(self, target, data, kind, fault):
        etag, modified = _validators(target, data)
        asked = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        first = last = None
        if asked and kind != "ignore_ranges":
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", asked.strip())
            if m and (if_range is None or if_range in (etag, modified)):
                first = int(m.group(1))
                last = int(m.group(2)) if m.group(2) else len(data) - 1
                last = min(last, len(data) - 1)
        if first is not None and first >= len(data):
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(data))
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.record["status"] = 416
            return
        status, body, content_range = 200, data, None
        if first is not None:
            if kind == "bad_range":
                first = min(first + int(fault.get("shift", 1)), last)
            status, body = 206, data[first : last + 1]
            content_range = "bytes %d-%d/%d" % (first, last, len(data))
        self.send_response(status)
        self.send_header("Content-Type", _content_type(target))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        if content_range:
            self.send_header("Content-Range", content_range)
        self.end_headers()
        self.record["status"] = status
        if self.command == "HEAD":
            return
        if kind == "short_range" and status == 206:
            body = body[: int(fault.get("bytes", 0))]
            self.wfile.write(body)
            self.record["sent"] = len(body)
            return self._abort_connection()
        self.wfile.write(body)
        self.record["sent"] = len(body)

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        raw, _ = self._split()
        if raw.startswith(CONTROL):
            return self._control(raw[len(CONTROL):])
        self._send_text(405, "method not allowed")


class PatchServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, ssl_context, publish_root):
        self.ssl_context = ssl_context
        self.patch_state = _State(publish_root)
        super().__init__(address, _Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        return self.ssl_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        # Clients that go away mid-answer (a test's own stall limit, a broken-off download) are normal.
        pass


def make_server(host, port, ssl_context, publish_root):
    """A patch server bound to (host, port), not yet serving; call serve_forever()."""
    return PatchServer((host, port), ssl_context, publish_root)
