#!/usr/bin/env python3
"""Loopback HTTP/HTTPS stand-in of a secure gateway with scripted replies.

Listens on the loopback address given (127.0.0.1 or ::1), prints "READY <port>" once it accepts
connections, and answers each request from a script (a JSON file):

  {"routes": {"/path": {"status": 302, "reason": "Found",
                        "headers": [["Location", "https://gw.test/next"]],
                        "body": "text", "action": "reply" | "close" | "delay",
                        "delay_ms": 0}},
   "default": {...}}

With --stall-ms every connection is recorded as "CONNECTION", held that long and closed unanswered.
A route may also be a list of replies, given in turn to the requests of that path (the last one
repeats), so a test can script a server that fails and then recovers.
A route is chosen by the request path without its query; "default" answers every other path
(200 with "X-Pelorin-Version: 1" when the script has none). "close" drops the connection without
a reply; "delay" waits delay_ms before replying. Each request is appended, exactly as received,
to the record file as "=== <length>\\n" followed by that many bytes and a newline, so a test can
check the bytes a client sent. Standard library only; ends on SIGTERM.
"""
import argparse
import json
import socket
import socketserver
import ssl
import sys
import threading
import time

from standin_common import QuietServer, header_value, read_head, record, serve, set_record_path

MAX_BODY_BYTES = 1024 * 1024

DEFAULT_REPLY = {"status": 200, "reason": "OK", "headers": [["X-Pelorin-Version", "1"]],
                 "body": "ok"}


class Config:
    routes = {}
    default = DEFAULT_REPLY
    served = {}
    lock = threading.Lock()


def pick_reply(path):
    """The reply for path: a route's own, the next of its list, or the default."""
    reply = Config.routes.get(path, Config.default)
    if isinstance(reply, list):
        with Config.lock:
            count = Config.served.get(path, 0)
            Config.served[path] = count + 1
        reply = reply[min(count, len(reply) - 1)] if reply else Config.default
    return reply


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        # The handshake runs on the connection's own thread, so a slow client blocks no other.
        context = self.server.tls_context
        if self.server.stall_ms:
            # A server that takes its time and then drops the handshake.
            record(b"CONNECTION")
            time.sleep(self.server.stall_ms / 1000.0)
            raise OSError("stalled handshake")
        if context is not None:
            self.request.settimeout(10)
            self.request = context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(30)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()

    def handle(self):
        while True:
            head = read_head(self.rfile, keep_partial=True)
            if head is None:
                return
            length = header_value(head, b"content-length")
            body = b""
            if length is not None:
                count = min(int(length), MAX_BODY_BYTES)
                body = self.rfile.read(count)
            record(head + body)
            parts = head.split(b"\r\n", 1)[0].split(b" ")
            target = parts[1].decode("latin-1") if len(parts) > 1 else "/"
            path = target.split("?", 1)[0]
            reply = pick_reply(path)
            action = reply.get("action", "reply")
            if action == "close":
                return
            if action == "delay":
                time.sleep(reply.get("delay_ms", 0) / 1000.0)
            payload = reply.get("body", "").encode("latin-1")
            lines = ["HTTP/1.1 %d %s" % (reply.get("status", 200), reply.get("reason", "OK"))]
            for name, value in reply.get("headers", []):
                lines.append("%s: %s" % (name, value))
            lines.append("Content-Length: %d" % len(payload))
            client_close = (header_value(head, b"connection") or b"").lower() == b"close"
            if client_close:
                lines.append("Connection: close")
            out = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + payload
            try:
                self.wfile.write(out)
                self.wfile.flush()
            except OSError:
                return
            if client_close:
                return


class Server(QuietServer):
    def __init__(self, address, family, tls_context, stall_ms=0):
        self.address_family = family
        self.tls_context = tls_context
        self.stall_ms = stall_ms
        super().__init__(address, Handler)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", help="PEM chain the server presents (enables TLS)")
    parser.add_argument("--key")
    parser.add_argument("--tls-max", choices=["1.2", "1.3"])
    parser.add_argument("--ciphers", help="TLS 1.2 cipher list of the server")
    parser.add_argument("--client-cert", choices=["none", "optional", "required"], default="none",
                        help="ask the client for a certificate of the stand-in root")
    parser.add_argument("--ca")
    parser.add_argument("--stall-ms", type=int, default=0,
                        help="wait this long on each connection, then close it unanswered")
    parser.add_argument("--script")
    parser.add_argument("--record")
    args = parser.parse_args()

    if args.host not in ("127.0.0.1", "::1"):
        sys.exit("loopback addresses only")
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
        Config.routes = script.get("routes", {})
        Config.default = script.get("default", DEFAULT_REPLY)
    set_record_path(args.record)

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.tls_max == "1.2":
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        if args.ciphers:
            context.set_ciphers(args.ciphers)
        if args.client_cert != "none":
            context.load_verify_locations(args.ca)
            context.verify_mode = (ssl.CERT_OPTIONAL if args.client_cert == "optional"
                                   else ssl.CERT_REQUIRED)

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    serve(Server((args.host, args.port), family, context, args.stall_ms))


if __name__ == "__main__":
    main()
