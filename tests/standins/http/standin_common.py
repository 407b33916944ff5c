"""Shared parts of the loopback HTTP stand-ins: the record file, request-head reading and the
threaded server that prints "READY <port>" and ends on SIGTERM. Standard library only.
"""
import signal
import socketserver
import sys
import threading

MAX_HEADER_BYTES = 64 * 1024

_record_path = None
_record_lock = threading.Lock()


def set_record_path(path):
    global _record_path
    _record_path = path


def record(raw):
    """Appends raw to the record file as "=== <length>\\n", the bytes and a newline."""
    if not _record_path:
        return
    with _record_lock, open(_record_path, "ab") as f:
        f.write(b"=== %d\n" % len(raw))
        f.write(raw)
        f.write(b"\n")
        f.flush()


def read_head(rfile, keep_partial=False):
    """Reads the request line and header lines, at most MAX_HEADER_BYTES.

    None for an over-long head and at the end of the connection; with keep_partial, a head the
    client ended without its blank line is returned as it stands."""
    raw = b""
    while True:
        line = rfile.readline(MAX_HEADER_BYTES + 1)
        if not line:
            return raw if keep_partial and raw else None
        raw += line
        if len(raw) > MAX_HEADER_BYTES:
            return None
        if line in (b"\r\n", b"\n"):
            return raw


def header_lines(head):
    return head.split(b"\r\n")[1:]


def header_value(head, name):
    """The trimmed value of the first header field called name (lower case bytes), or None."""
    for line in header_lines(head):
        key, sep, value = line.partition(b":")
        if sep and key.strip().lower() == name:
            return value.strip()
    return None


class QuietServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops the connection (or refuses a certificate) is no server error.
        pass


def serve(server):
    """Announces the bound port on standard output and serves until SIGTERM."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    finally:
        server.server_close()
