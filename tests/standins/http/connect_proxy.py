#!/usr/bin/env python3
"""Loopback HTTP proxy stand-in: CONNECT tunnels and absolute-form requests, optional Basic auth.

Prints "READY <port>" once it accepts connections. With --user and --password every request
needs a matching "Proxy-Authorization: Basic ..." header; otherwise the proxy answers 407 with a
"Proxy-Authenticate" field per challenge (NTLM first when --ntlm is given, then Basic with the
realm). A CONNECT tunnel or a forwarded request goes only to loopback addresses; --map NAME=ADDR
names the hosts it resolves itself (gw.test=127.0.0.1). Each request head is appended, exactly
as received, to the record file as "=== <length>\\n" followed by those bytes and a newline.
Standard library only; ends on SIGTERM.
"""
import argparse
import base64
import ipaddress
import select
import socket
import socketserver

from standin_common import (QuietServer, header_lines, header_value, read_head, record, serve,
                            set_record_path)

RELAY_IDLE_SECONDS = 30


class Config:
    credentials = None
    realm = "stand-in"
    ntlm = False
    hosts = {}


def authorized(head):
    if Config.credentials is None:
        return True
    value = header_value(head, b"proxy-authorization")
    if value is None or not value.startswith(b"Basic "):
        return False
    try:
        return base64.b64decode(value[6:], validate=True) == Config.credentials
    except ValueError:
        return False


def resolve(host):
    """The loopback address of host, or None: the stand-in never connects off this machine."""
    address = Config.hosts.get(host, host)
    try:
        if ipaddress.ip_address(address).is_loopback:
            return address
    except ValueError:
        pass
    return None


def split_host_port(text, default_port):
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
    else:
        host, _, port = text.rpartition(":") if ":" in text else (text, "", "")
    return host, int(port) if port else default_port


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], RELAY_IDLE_SECONDS)
        if not readable:
            return
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.StreamRequestHandler):
    # Unbuffered: the head is read byte by byte, so no byte of the tunnel is left in a buffer.
    rbufsize = 0

    def reply(self, status, reason, extra=()):
        lines = ["HTTP/1.1 %d %s" % (status, reason)] + list(extra)
        lines += ["Content-Length: 0", "Connection: close"]
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self.wfile.flush()

    def handle(self):
        head = read_head(self.rfile)
        if head is None:
            return
        record(head)
        parts = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        if len(parts) != 3:
            return self.reply(400, "Bad Request")
        method, target, _ = parts
        if not authorized(head):
            challenges = []
            if Config.ntlm:
                challenges.append("Proxy-Authenticate: NTLM")
            challenges.append('Proxy-Authenticate: Basic realm="%s"' % Config.realm)
            return self.reply(407, "Proxy Authentication Required", challenges)
        if method == "CONNECT":
            host, port = split_host_port(target, 443)
            path = None
        elif target.startswith("http://"):
            authority, _, rest = target[len("http://"):].partition("/")
            host, port = split_host_port(authority, 80)
            path = "/" + rest
        else:
            return self.reply(400, "Bad Request")
        address = resolve(host)
        if address is None:
            return self.reply(502, "Bad Gateway")
        try:
            upstream = socket.create_connection((address, port), timeout=10)
        except OSError:
            return self.reply(502, "Bad Gateway")
        with upstream:
            if path is None:
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.wfile.flush()
            else:
                kept = [l for l in header_lines(head)
                        if not l.lower().startswith((b"proxy-authorization:", b"proxy-connection:"))]
                first = ("%s %s HTTP/1.1" % (method, path)).encode("latin-1")
                upstream.sendall(b"\r\n".join([first] + kept))
            upstream.settimeout(None)
            relay(self.connection, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--realm", default="stand-in")
    parser.add_argument("--ntlm", action="store_true")
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--record")
    args = parser.parse_args()

    if args.user is not None:
        Config.credentials = ("%s:%s" % (args.user, args.password)).encode("latin-1")
    Config.realm = args.realm
    Config.ntlm = args.ntlm
    for entry in args.map:
        name, _, address = entry.partition("=")
        Config.hosts[name] = address
    set_record_path(args.record)
    serve(QuietServer(("127.0.0.1", args.port), Handler))


if __name__ == "__main__":
    main()
