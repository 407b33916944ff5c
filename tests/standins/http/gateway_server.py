#!/usr/bin/env python3
"""Loopback HTTP/HTTPS stand-in of a secure gateway with scripted replies.

Listens on the loopback address given (127.0.0.1 or ::1), prints "READY <port>" once it accepts
connections, and answers each request from a script (a JSON file):

  {"routes": {"/path": {"status": 302, "reason": "Found",
                        "headers": [["Location", "https://gw.test/next"]],
                        "body": "text", "action": "reply" | "close" | "delay",
                        "delay_ms": 0, "repeat": 1, "gzip": false}},
   "default": {...}}

The body is sent "repeat" times over; with "gzip" it is sent compressed, with the header
"Content-Encoding: gzip", so a small reply can decode to a large body.
With --stall-ms every connection is recorded as "CONNECTION", held that long and closed unanswered.
A route may also be a list of replies, given in turn to the requests of that path (the last one
repeats), so a test can script a server that fails and then recovers.
A route is chosen by the request path without its query; "default" answers every other path
(200 with "X-Pelorin-Version: 1" when the script has none). "close" drops the connection without
a reply; "delay" waits delay_ms before replying. Each request is appended, exactly as received,
to the record file as "=== <length>\\n" followed by that many bytes and a newline, so a test can
check the bytes a client sent. Standard library only; ends on SIGTERM.

With --aggauth FILE the stand-in holds a sign-on dialogue instead (routes of the script still
answer their own paths first). FILE is JSON: {"username": "...", "password": "...",
"groups": ["A", "B"], "profile": "<path of the profile file it hands out>"}. A POST whose body
is an "init" request gets the form (a group list, "username", "password"); an "auth-reply" with
the right answers gets "complete" with the "qelvix" session token (also as a cookie), a config
naming the SHA-1 of the stand-in's own certificate and a profile manifest, wrong answers the form
again with error 51; a "logout" request is acknowledged. The profile is served below
PROFILE_FOLDER under its own file name. Optional keys: "user_groups" (the groups the user may
choose; others bring the form back with error 51 as a wrong password does) and "challenge"
({"message": "...", "answer": "..."}: right answers to the form bring a second form holding the
message and one "answer" entry, and only the right answer to it completes; a wrong one brings
the challenge back with error 51) and "pending" (how many "auth-pending" replies a sign-in with
the right answers gets before "complete": the reply to the answers is the first, each "auth-poll"
request gets the next; -1 never completes; a list gives the count of each sign-in in turn, the
last one repeating). Answers that carry neither "username" nor "password" (a page that asked for
nothing, submitted) get "complete" once a sign-in has had the right answers (to the challenge
too, when there is one), else the form. A poll while no sign-in waits gets "complete" likewise,
else the form: a gateway with nothing pending starts the sign-on over.
"refuse_client_certs": N refuses the first N client certificates (told apart by their subject)
that "init" requests come with, and an "init" that comes with none: each gets a
"client-cert-request" in place of its reply, so that a client offers its next certificate; a
certificate refused once stays refused, and any other is taken (the server must ask for them:
--client-cert optional, with --ca naming each issuer to trust).
"pin_options" ([["label", "value"], ...]) adds to the form, after "password", a run of radio
fields named "whichpin", one a pair; a "pin_options" of the challenge adds such a run after its
"answer" entry. The answer to a challenge is read from the first "password" element, where the
client writes it. With "vanish_after_pending": true the stand-in stops listening once it has sent
its first "auth-pending" reply, and ends: a gateway that goes away while a sign-in waits. With
"plain_after_pending": true it closes the connection after that reply and answers every later
connection in plain text: its port is still there, but its handshake fails.
"replies" ({"init": [...], "auth-reply": [...], "auth-poll": [...]}) scripts the replies to the
requests of each aggregate-auth kind, given in turn, the last one repeating: an item is a reply
as in a route, a text (an XML body sent with the dialogue's headers), {"dialogue": "complete"}
(the dialogue's "complete", whatever the request), or null (the dialogue answers that request
itself). Right answers count for the sign-in also when a scripted reply answers them.
"""
import argparse
import hashlib
import json
import os
import re
import socket
import socketserver
import ssl
import sys
import threading
import urllib.parse
import time
import zlib

from standin_common import QuietServer, header_value, read_head, record, serve, set_record_path

MAX_BODY_BYTES = 1024 * 1024

DEFAULT_REPLY = {"status": 200, "reason": "OK", "headers": [["X-Pelorin-Version", "1"]],
                 "body": "ok"}


class Config:
    routes = {}
    default = DEFAULT_REPLY
    served = {}
    payloads = {}
    lock = threading.Lock()


PROFILE_FOLDER = "/+PLOQE+/profiles/"
SESSION_TOKEN = "D3M0T0KEN"


class AggAuth:
    settings = None
    scripted = {}        # requests of each kind answered so far, for "replies"
    cert_hash = ""
    lock = threading.Lock()
    sign_ins = 0         # sign-ins with the right answers so far
    accepted = False     # right answers have reached the stand-in, whatever it replied
    waiting = False      # a sign-in waits for its "complete"
    pending_left = 0     # "auth-pending" replies still due to it; -1: never complete
    vanishing = False    # an "auth-pending" reply was sent and the stand-in is to go away
    plain = False        # an "auth-pending" reply was sent and TLS is to end with its connection
    refused_certs = set()  # subjects of the client certificates refused so far


def profile_path():
    """Where the profile is served: under its own file name, which the client matches."""
    return PROFILE_FOLDER + os.path.basename(AggAuth.settings["profile"])


def aggauth_profile():
    """The profile handed out, read at each use: it may be written after the stand-in starts."""
    try:
        with open(AggAuth.settings["profile"], "rb") as f:
            return f.read()
    except OSError:
        return b""


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


FAILURE = '<error id="51">Login failed.</error>'
CHALLENGE_HANDLE = "second-factor"


def pin_options(options):
    """A run of radio fields named "whichpin", one an option: each is its own label and value."""
    return "".join('<input type="radio" name="whichpin" label="%s" value="%s"></input>'
                   % (xml_escape(label), xml_escape(value)) for label, value in options)


def aggauth_form(error):
    groups = "".join("<option>%s</option>" % xml_escape(g) for g in AggAuth.settings["groups"])
    pins = pin_options(AggAuth.settings.get("pin_options", []))
    failure = FAILURE if error else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">'
            '<opaque is-for="sg"><tunnel-group>%s</tunnel-group></opaque>'
            '<auth id="main"><title>Login</title>'
            '<message>Please enter your username and password.</message>%s'
            '<form method="post" action="/+PLOQE+/login">'
            '<select name="group_list" label="GROUP:">%s</select>'
            '<input type="text" name="username" label="Username:"></input>'
            '<input type="password" name="password" label="Password:"></input>%s'
            '</form></auth></config-auth>'
            % (xml_escape(AggAuth.settings["groups"][0]), failure, groups, pins))


def aggauth_challenge(error):
    """The second form; its opaque part, which the client sends back, marks answers to it."""
    failure = FAILURE if error else ""
    challenge = AggAuth.settings["challenge"]
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">'
            '<opaque is-for="sg"><tunnel-group>%s</tunnel-group><auth-handle>%s</auth-handle></opaque>'
            '<auth id="challenge"><title>Second factor</title>'
            '<message>%s</message>%s'
            '<form method="post" action="/+PLOQE+/login">'
            '<input type="password" name="answer" label="Answer:"></input>%s'
            '</form></auth></config-auth>'
            % (xml_escape(AggAuth.settings["groups"][0]), CHALLENGE_HANDLE,
               xml_escape(challenge["message"]), failure, pin_options(challenge.get("pin_options", []))))


def aggauth_complete():
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<config-auth client="vpn" type="complete" aggregate-auth-version="2">'
            '<session-id>1</session-id><session-token>%s</session-token>'
            '<auth id="success"><message>Success</message></auth>'
            '<config client="vpn" type="private"><vpn-base-config>'
            '<server-cert-hash>%s</server-cert-hash></vpn-base-config>'
            '<vpn-profile-manifest><vpn-profile-manifest><file service-type="user">'
            '<uri>%s</uri><hash>%s</hash></file></vpn-profile-manifest></vpn-profile-manifest>'
            '</config></config-auth>'
            % (SESSION_TOKEN, AggAuth.cert_hash, profile_path(),
               hashlib.sha1(aggauth_profile()).hexdigest().upper()))


def aggauth_pending():
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<config-auth client="vpn" type="auth-pending" aggregate-auth-version="2"></config-auth>')


def signed_in(xml, complete):
    """The reply to right answers: a wait as long as "pending" says for this sign-in, else complete."""
    plan = AggAuth.settings.get("pending", 0)
    with AggAuth.lock:
        if isinstance(plan, list):
            count = plan[min(AggAuth.sign_ins, len(plan) - 1)] if plan else 0
        else:
            count = plan
        AggAuth.sign_ins += 1
        AggAuth.waiting = True
        AggAuth.pending_left = count
    return polled(xml, complete)


def polled(xml, complete):
    """The next reply to a waiting sign-in, or None when none waits."""
    with AggAuth.lock:
        if not AggAuth.waiting:
            return None
        left = AggAuth.pending_left
        if left > 0:
            AggAuth.pending_left = left - 1
        AggAuth.waiting = left != 0
    if left != 0:
        if AggAuth.settings.get("vanish_after_pending"):
            AggAuth.vanishing = True
        if AggAuth.settings.get("plain_after_pending"):
            AggAuth.plain = True
        return {"status": 200, "headers": xml, "body": aggauth_pending()}
    return complete


def refused_client_cert(peer):
    """Whether an "init" that came with the client certificate named peer (None: none) is refused."""
    allowed = AggAuth.settings.get("refuse_client_certs")
    if allowed is None:
        return False
    if peer is None:
        return True
    with AggAuth.lock:
        if peer in AggAuth.refused_certs:
            return True
        if len(AggAuth.refused_certs) < allowed:
            AggAuth.refused_certs.add(peer)
            return True
    return False


def cert_request():
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">'
            '<opaque is-for="sg"><tunnel-group>%s</tunnel-group></opaque>'
            '<client-cert-request></client-cert-request></config-auth>'
            % xml_escape(AggAuth.settings["groups"][0]))


def scripted_reply(kind, xml, complete):
    """The scripted reply to the next request of kind, or None where the dialogue answers it."""
    plan = (AggAuth.settings.get("replies") or {}).get(kind)
    if not plan:
        return None
    with AggAuth.lock:
        count = AggAuth.scripted.get(kind, 0)
        AggAuth.scripted[kind] = count + 1
    item = plan[min(count, len(plan) - 1)]
    if isinstance(item, str):
        return {"status": 200, "headers": xml, "body": item}
    if isinstance(item, dict) and item.get("dialogue") == "complete":
        return complete
    return item


def element_text(body, name):
    match = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
    return match.group(1) if match else None


def aggauth_reply(method, path, body, peer=None):
    """The dialogue's reply to a request, or None when the request is not part of it; peer names
    the client certificate the connection came with (None: none)."""
    xml = [["X-Pelorin-Version", "1"], ["X-Aggregate-Auth", "1"], ["Content-Type", "text/xml"]]
    if method == "GET" and path == profile_path():
        return {"status": 200, "headers": [["X-Pelorin-Version", "1"]],
                "body": aggauth_profile().decode("latin-1")}
    if method != "POST":
        return None
    text = body.decode("utf-8", "replace")
    kind = re.search(r'<config-auth[^>]*type="([a-z-]+)"', text)
    kind = kind.group(1) if kind else ""
    plain_form = kind == "" and path == "/+PLOQE+/login"
    if plain_form:
        # The form's answers posted as a plain form.
        fields = urllib.parse.parse_qs(text)
        kind = "auth-reply"
        username = fields.get("username", [None])[0]
        password = fields.get("password", [None])[0]
    else:
        username = element_text(text, "username")
        password = element_text(text, "password")
    settings = AggAuth.settings
    group = element_text(text, "group-select") or settings["groups"][0]
    right = (username == settings["username"] and password == settings["password"]
             and group in settings.get("user_groups", settings["groups"]))
    challenged = "challenge" in settings and element_text(text, "auth-handle") == CHALLENGE_HANDLE
    challenge_met = challenged and password == settings["challenge"]["answer"]
    if kind == "auth-reply" and (challenge_met or (right and "challenge" not in settings)):
        with AggAuth.lock:
            AggAuth.accepted = True
    complete = {"status": 200, "headers": xml + [["Set-Cookie", "qelvix=%s; path=/; secure" % SESSION_TOKEN]],
                "body": aggauth_complete()}
    form = {"status": 200, "headers": xml, "body": aggauth_form(False)}
    if kind == "init" and refused_client_cert(peer):
        return {"status": 200, "headers": xml, "body": cert_request()}
    scripted = scripted_reply(kind, xml, complete)
    if scripted is not None:
        return scripted
    if kind == "init":
        return form
    if kind == "auth-reply":
        if challenged:
            if challenge_met:
                return signed_in(xml, complete)
            return {"status": 200, "headers": xml, "body": aggauth_challenge(True)}
        if right:
            if "challenge" in settings:
                return {"status": 200, "headers": xml, "body": aggauth_challenge(False)}
            return signed_in(xml, complete)
        if username is None and password is None:
            return complete if AggAuth.accepted else form
        return {"status": 200, "headers": xml, "body": aggauth_form(True)}
    if kind == "auth-poll":
        reply = polled(xml, complete)
        if reply is not None:
            return reply
        return complete if AggAuth.accepted else form
    if kind == "logout":
        return {"status": 200, "headers": xml,
                "body": '<?xml version="1.0" encoding="UTF-8"?>\n'
                        '<config-auth client="vpn" type="complete" aggregate-auth-version="2">'
                        '<logout>success</logout></config-auth>'}
    return None


def reply_payload(reply):
    """The body bytes of a reply and the headers they add. A compressed body is made once per
    scripted reply, piece by piece, so one of hundreds of megabytes is never held whole."""
    body = reply.get("body", "").encode("latin-1")
    repeat = reply.get("repeat", 1)
    if not reply.get("gzip"):
        return body * repeat, []
    key = id(reply)
    with Config.lock:
        made = Config.payloads.get(key)
    if made is None:
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # 31: the gzip format
        per_piece = max(1, (1 << 20) // max(1, len(body)))
        pieces = []
        left = repeat
        while left > 0:
            count = min(left, per_piece)
            pieces.append(packer.compress(body * count))
            left -= count
        pieces.append(packer.flush())
        made = b"".join(pieces)
        with Config.lock:
            Config.payloads[key] = made
    return made, [("Content-Encoding", "gzip")]


def pick_reply(path):
    """The reply for path: a route's own, the next of its list, or the default."""
    reply = Config.routes.get(path, Config.default)
    if isinstance(reply, list):
        with Config.lock:
            count = Config.served.get(path, 0)
            Config.served[path] = count + 1
        reply = reply[min(count, len(reply) - 1)] if reply else Config.default
    return reply


def peer_subject(certificate):
    """The subject of a verified client certificate as one text, or None without one."""
    if not certificate:
        return None
    return ",".join("%s=%s" % pair for part in certificate.get("subject", ()) for pair in part)


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        # The handshake runs on the connection's own thread, so a slow client blocks no other.
        context = self.server.tls_context
        if self.server.stall_ms:
            # A server that takes its time and then drops the handshake.
            record(b"CONNECTION")
            time.sleep(self.server.stall_ms / 1000.0)
            raise OSError("stalled handshake")
        self.plain = AggAuth.plain
        self.peer = None
        if context is not None and not self.plain:
            self.request.settimeout(10)
            self.request = context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(30)
            self.peer = peer_subject(self.request.getpeercert())
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            self.request.close()

    def handle(self):
        if self.plain:
            # Whatever the client sent (a TLS hello), the answer is plain text at once.
            try:
                self.wfile.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                self.wfile.flush()
            except OSError:
                pass
            return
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
            reply = None
            if AggAuth.settings is not None and path not in Config.routes:
                method = parts[0].decode("latin-1")
                reply = aggauth_reply(method, path, body, self.peer)
            if reply is None:
                reply = pick_reply(path)
            action = reply.get("action", "reply")
            if action == "close":
                return
            if action == "delay":
                time.sleep(reply.get("delay_ms", 0) / 1000.0)
            payload, added = reply_payload(reply)
            lines = ["HTTP/1.1 %d %s" % (reply.get("status", 200), reply.get("reason", "OK"))]
            for name, value in list(reply.get("headers", [])) + added:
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
            if client_close or AggAuth.plain:
                return
            if AggAuth.vanishing:
                # The reply is out; nobody answers at this port any more. shutdown() waits for
                # the serving loop, which runs on another thread, and serve() then closes the
                # listening socket.
                threading.Thread(target=self.server.shutdown, daemon=True).start()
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
    parser.add_argument("--security-level", type=int,
                        help="OpenSSL security level of the server (0 serves weak certificates)")
    parser.add_argument("--client-cert", choices=["none", "optional", "required"], default="none",
                        help="ask the client for a certificate of the stand-in root")
    parser.add_argument("--ca", action="append",
                        help="PEM of an issuer of client certificates to trust (may be repeated)")
    parser.add_argument("--stall-ms", type=int, default=0,
                        help="wait this long on each connection, then close it unanswered")
    parser.add_argument("--script")
    parser.add_argument("--record")
    parser.add_argument("--aggauth", help="JSON settings of the sign-on dialogue (see above)")
    args = parser.parse_args()

    if args.host not in ("127.0.0.1", "::1"):
        sys.exit("loopback addresses only")
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
        Config.routes = script.get("routes", {})
        Config.default = script.get("default", DEFAULT_REPLY)
    set_record_path(args.record)
    if args.aggauth:
        with open(args.aggauth, encoding="utf-8") as f:
            AggAuth.settings = json.load(f)
        if args.cert:
            with open(args.cert, encoding="ascii") as f:
                first = f.read().split("-----END CERTIFICATE-----")[0] + "-----END CERTIFICATE-----\n"
            AggAuth.cert_hash = hashlib.sha1(ssl.PEM_cert_to_DER_cert(first)).hexdigest().upper()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if args.security_level is not None:
            # Before the chain is loaded: OpenSSL refuses to load what its level does not allow.
            context.set_ciphers("DEFAULT:@SECLEVEL=%d" % args.security_level)
        context.load_cert_chain(args.cert, args.key)
        if args.tls_max == "1.2":
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        if args.ciphers:
            context.set_ciphers(args.ciphers)
        if args.client_cert != "none":
            for issuer in args.ca or []:
                context.load_verify_locations(issuer)
            context.verify_mode = (ssl.CERT_OPTIONAL if args.client_cert == "optional"
                                   else ssl.CERT_REQUIRED)

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    serve(Server((args.host, args.port), family, context, args.stall_ms))


if __name__ == "__main__":
    main()
