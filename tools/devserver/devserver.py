#!/usr/bin/env python3
"""Development servers for the launcher: the patch server and the account server, both HTTPS on
127.0.0.1 with a throw-away CA.

    python3 tools/devserver/devserver.py --state-dir DIR [--publish-root DIR]
                                         [--patch-port N] [--account-port N]

When both are listening it writes DIR/ports.json:
    {"patch": PORT, "account": PORT, "ca": "DIR/tls/ca.pem", "pid": PID}
and serves until it receives SIGTERM or SIGINT. Port 0 (the default) picks free ports.
"""
import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tls  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state-dir", required=True)
    ap.add_argument("--publish-root", default=None, help="publish tree served by the patch server")
    ap.add_argument("--patch-port", type=int, default=0)
    ap.add_argument("--account-port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    args = ap.parse_args()

    state = os.path.abspath(args.state_dir)
    os.makedirs(state, exist_ok=True)
    ca, cert, key = tls.make_ca_and_cert(os.path.join(state, "tls"))
    publish_root = os.path.abspath(args.publish_root or os.path.join(state, "publish"))
    os.makedirs(publish_root, exist_ok=True)

    servers = []
    ports = {"ca": ca, "pid": os.getpid()}
    try:
        import patch_server
    except ImportError:
        patch_server = None
    try:
        import account_server
    except ImportError:
        account_server = None
    if patch_server is not None:
        srv = patch_server.make_server(args.host, args.patch_port, tls.server_context(cert, key), publish_root)
        servers.append(srv)
        ports["patch"] = srv.server_address[1]
    if account_server is not None:
        srv = account_server.make_server(args.host, args.account_port, tls.server_context(cert, key))
        servers.append(srv)
        ports["account"] = srv.server_address[1]

    for srv in servers:
        threading.Thread(target=srv.serve_forever, daemon=True).start()

    tmp = os.path.join(state, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.replace(tmp, os.path.join(state, "ports.json"))

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    for srv in servers:
        srv.shutdown()


if __name__ == "__main__":
    main()
