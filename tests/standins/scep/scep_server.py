#!/usr/bin/env python3
"""A loopback SCEP server for the enrollment tests: GetCACaps, GetCACert, GetCRL and PKIOperation
(PKCSReq, GetCertInitial, GetCert of a certificate it issued, GetCRL).

Standard library plus the openssl command: openssl checks the client's signature, opens its
envelope, checks and signs its certificate request and envelopes the issued certificate for the
client; this script only reads and writes the few DER structures around them. A CertRep is a
PKCS#7 SignedData whose signed attributes are written here and signed with `openssl dgst -sign`.

Modes (--mode): success, pending (always PENDING), pending-then-success (PENDING to the first
PKCSReq of a transaction, SUCCESS to its GetCertInitial), failure (FAILURE, failInfo 2),
bad-nonce (a recipientNonce that is not the client's), bad-transid (another transaction id),
no-nonce (no recipientNonce at all). --signer-cert/--signer-key sign the CertRep with another
certificate than the CA's. Each request head is recorded; each PKI message adds an entry
"PKI type=<n> transId=<id> nonce=<hex> method=<GET|POST>".
"""
import argparse
import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from standin_common import QuietServer, header_value, read_head, record, serve, set_record_path  # noqa: E402

import socketserver  # noqa: E402

MAX_BODY = 1024 * 1024

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_DATA = "1.2.840.113549.1.7.1"
OID_SHA256 = "2.16.840.1.101.3.4.2.1"
OID_RSA = "1.2.840.113549.1.1.1"
OID_CONTENT_TYPE = "1.2.840.113549.1.9.3"
OID_MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SCEP_ARC = "2.16.840.1.113733.1.9."
OID_MESSAGE_TYPE = SCEP_ARC + "2"
OID_PKI_STATUS = SCEP_ARC + "3"
OID_FAIL_INFO = SCEP_ARC + "4"
OID_SENDER_NONCE = SCEP_ARC + "5"
OID_RECIPIENT_NONCE = SCEP_ARC + "6"
OID_TRANS_ID = SCEP_ARC + "7"


# --- DER writing ---------------------------------------------------------------------------
def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def seq(*items):
    return tlv(0x30, b"".join(items))


def der_set(*items, sort=False):
    items = sorted(items) if sort else items
    return tlv(0x31, b"".join(items))


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    out = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, out)


def integer(value):
    raw = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return tlv(0x02, raw)


def attribute(type_oid, value):
    return seq(oid(type_oid), der_set(value))


# --- DER reading ---------------------------------------------------------------------------
def read_tlv(data, at):
    """(tag, content start, content end) of the element at data[at]."""
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + n > len(data):
        raise ValueError("element runs past the data")
    return tag, at, at + n


def children(data, start, end):
    out = []
    while start < end:
        tag, s, e = read_tlv(data, start)
        out.append((tag, s, e, start))
        start = e
    return out


def decode_oid(content):
    first = content[0]
    parts = [first // 40, first % 40]
    value = 0
    for b in content[1:]:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            parts.append(value)
            value = 0
    return ".".join(str(p) for p in parts)


def signed_attributes(message):
    """The signed attributes of the first signer of a DER SignedData: {oid: value bytes}."""
    _, s, e = read_tlv(message, 0)
    info = children(message, s, e)
    _, s, e = read_tlv(message, info[1][1])  # [0] EXPLICIT SignedData
    signed = children(message, s, e)
    signer_infos = signed[-1]
    _, s, e, _ = children(message, signer_infos[1], signer_infos[2])[0]
    for tag, cs, ce, _ in children(message, s, e):
        if tag == 0xA0:
            attrs = {}
            for _, as_, ae, _ in children(message, cs, ce):
                (t1, os_, oe, _), (t2, vs, ve, _) = children(message, as_, ae)
                _, xs, xe, _ = children(message, vs, ve)[0]
                attrs[decode_oid(message[os_:oe])] = message[xs:xe]
            return attrs
    return {}


def tbs_fields(cert_der):
    """The TBSCertificate's fields from the serial on, each as its whole DER element."""
    _, s, e = read_tlv(cert_der, 0)
    _, ts, te = read_tlv(cert_der, s)
    tbs = children(cert_der, ts, te)
    if tbs[0][0] == 0xA0:
        tbs = tbs[1:]
    return [cert_der[start:end] for _, _, end, start in tbs]


def issuer_and_serial(cert_der):
    fields = tbs_fields(cert_der)
    return seq(fields[2], fields[0])


def serial_of_request(content):
    """The serial number (an INTEGER element) of an IssuerAndSerialNumber."""
    _, s, e = read_tlv(content, 0)
    _, _, end, start = children(content, s, e)[1]
    return content[start:end]


# --- openssl -------------------------------------------------------------------------------
def openssl(*args, data=None):
    result = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (args[0], result.stderr.decode(errors="replace")))
    return result.stdout


def pem_to_der(path):
    """The first certificate of a PEM file (no process started: the server is ready sooner)."""
    with open(path) as f:
        text = f.read()
    begin = text.index("-----BEGIN CERTIFICATE-----") + len("-----BEGIN CERTIFICATE-----")
    end = text.index("-----END CERTIFICATE-----", begin)
    return base64.b64decode("".join(text[begin:end].split()))


class Ca:
    def __init__(self, args, workdir):
        self.args = args
        self.dir = workdir
        self.lock = threading.Lock()
        self.pending = {}  # transaction id -> request DER
        self.issued = {}  # serial INTEGER element -> certificate PEM file
        self.serial = 0x5CE9000
        self.ca_der = pem_to_der(args.ca_cert)
        self.signer_cert = args.signer_cert or args.ca_cert
        self.signer_key = args.signer_key or args.ca_key
        self.signer_der = pem_to_der(self.signer_cert)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def certrep(self, message):
        """The CertRep answering one PKI message (DER in, DER out)."""
        with self.lock:
            msg = self.write("msg.der", message)
            # The client's signature must verify with the certificate it carries.
            openssl("cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", msg,
                    "-out", self.path("env.der"), "-signer", self.path("client.pem"))
            attrs = signed_attributes(message)
            trans_id = attrs[OID_TRANS_ID].decode()
            msg_type = int(attrs[OID_MESSAGE_TYPE].decode())
            nonce = attrs[OID_SENDER_NONCE]
            record(b"PKI type=%d transId=%s nonce=%s" % (msg_type, trans_id.encode(), nonce.hex().upper().encode()))
            content = openssl("cms", "-decrypt", "-binary", "-inform", "DER", "-in", self.path("env.der"),
                              "-recip", self.args.ca_cert, "-inkey", self.args.ca_key)
            mode = self.args.mode
            if msg_type == 19:
                openssl("req", "-inform", "DER", "-verify", "-noout", data=content)
                self.pending[trans_id] = content
                status = 0
                if mode == "pending" or (mode == "pending-then-success"):
                    status = 3
            elif msg_type == 20:
                status = 3 if mode == "pending" else 0
            elif msg_type == 21:
                issued = self.issued.get(serial_of_request(content))
                if issued is None:
                    return self.sign(None, 2, trans_id, nonce)
                return self.sign(self.envelope(openssl("crl2pkcs7", "-nocrl", "-certfile", issued, "-outform", "DER")),
                                 0, trans_id, nonce)
            elif msg_type == 22:
                crl = self.write("crl.der", self.crl())
                return self.sign(self.envelope(openssl("crl2pkcs7", "-inform", "DER", "-in", crl, "-outform", "DER")),
                                 0, trans_id, nonce)
            else:
                status = 2
            if mode == "failure":
                status = 2
            inner = None
            if status == 0:
                request = self.pending.get(trans_id)
                if request is None:
                    status = 2
                else:
                    inner = self.issue(request)
            return self.sign(inner, status, trans_id, nonce)

    def issue(self, request_der):
        """The issued certificate as a certificates-only PKCS#7 enveloped for the client."""
        self.serial += 1
        req = self.write("req.der", request_der)
        openssl("x509", "-req", "-inform", "DER", "-in", req, "-CA", self.args.ca_cert,
                "-CAkey", self.args.ca_key, "-set_serial", str(self.serial), "-days", "30",
                "-copy_extensions", "copyall", "-out", self.path("issued.pem"))
        kept = self.path("issued-%d.pem" % self.serial)
        os.replace(self.path("issued.pem"), kept)
        self.issued[integer(self.serial)] = kept
        return self.envelope(openssl("crl2pkcs7", "-nocrl", "-certfile", kept, "-outform", "DER"))

    def envelope(self, inner):
        """inner enveloped for the client that signed the request."""
        self.write("inner.der", inner)
        return openssl("cms", "-encrypt", "-binary", "-des3", "-outform", "DER",
                       "-in", self.path("inner.der"), self.path("client.pem"))

    def crl(self):
        """An empty CRL of the CA, signed with openssl dgst."""
        subject = tbs_fields(self.ca_der)[4]
        sha256_rsa = seq(oid("1.2.840.113549.1.1.11"), b"\x05\x00")
        tbs = seq(integer(1), sha256_rsa, subject, tlv(0x17, b"250101000000Z"), tlv(0x17, b"491231000000Z"))
        signature = openssl("dgst", "-sha256", "-sign", self.args.ca_key, data=tbs)
        return seq(tbs, sha256_rsa, tlv(0x03, b"\x00" + signature))

    def sign(self, inner, status, trans_id, nonce):
        mode = self.args.mode
        if mode == "bad-transid":
            trans_id = "0" * len(trans_id)
        recipient_nonce = nonce
        if mode == "bad-nonce":
            recipient_nonce = bytes(b ^ 0x5A for b in nonce)
        payload = inner if inner is not None else b""
        attrs = [
            attribute(OID_CONTENT_TYPE, oid(OID_DATA)),
            attribute(OID_MESSAGE_DIGEST, tlv(0x04, hashlib.sha256(payload).digest())),
            attribute(OID_MESSAGE_TYPE, tlv(0x13, b"3")),
            attribute(OID_PKI_STATUS, tlv(0x13, str(status).encode())),
            attribute(OID_TRANS_ID, tlv(0x13, trans_id.encode())),
            attribute(OID_SENDER_NONCE, tlv(0x04, os.urandom(16))),
        ]
        if mode != "no-nonce":
            attrs.append(attribute(OID_RECIPIENT_NONCE, tlv(0x04, recipient_nonce)))
        if status == 2:
            attrs.append(attribute(OID_FAIL_INFO, tlv(0x13, b"2")))
        signed_attrs = der_set(*attrs, sort=True)
        signature = openssl("dgst", "-sha256", "-sign", self.signer_key, data=signed_attrs)
        signer_info = seq(
            integer(1),
            issuer_and_serial(self.signer_der),
            seq(oid(OID_SHA256), b"\x05\x00"),
            b"\xa0" + signed_attrs[1:],  # the same SET, tagged [0] IMPLICIT
            seq(oid(OID_RSA), b"\x05\x00"),
            tlv(0x04, signature),
        )
        content = seq(oid(OID_DATA), tlv(0xA0, tlv(0x04, payload)))
        signed_data = seq(
            integer(1),
            der_set(seq(oid(OID_SHA256), b"\x05\x00")),
            content,
            tlv(0xA0, self.signer_der),
            der_set(signer_info),
        )
        return seq(oid(OID_SIGNED_DATA), tlv(0xA0, signed_data))


def reply(wfile, status, content_type, body):
    head = "HTTP/1.0 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
        status, "OK" if status == 200 else "Error", content_type, len(body))
    wfile.write(head.encode() + body)


def make_handler(ca):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            head = read_head(self.rfile)
            if head is None:
                return
            record(head)
            method, _, rest = head.split(b"\r\n")[0].partition(b" ")
            target = rest.rsplit(b" ", 1)[0].decode()
            query = urllib.parse.urlsplit(target).query
            params = {}
            for pair in query.split("&"):
                name, _, value = pair.partition("=")
                params[name] = value
            operation = params.get("operation", "")
            try:
                if operation == "GetCACaps":
                    reply(self.wfile, 200, "text/plain", ca.args.caps.replace("\\n", "\n").encode())
                elif operation == "GetCACert":
                    reply(self.wfile, 200, "application/x-x509-ca-cert", ca.ca_der)
                elif operation == "GetCRL":
                    with ca.lock:
                        reply(self.wfile, 200, "application/pkix-crl", ca.crl())
                elif operation == "PKIOperation":
                    if method == b"POST":
                        length = int(header_value(head, b"content-length") or b"0")
                        message = self.rfile.read(min(length, MAX_BODY))
                    else:
                        message = base64.b64decode(urllib.parse.unquote(params.get("message", "")))
                    reply(self.wfile, 200, "application/x-pki-message", ca.certrep(message))
                else:
                    reply(self.wfile, 404, "text/plain", b"unknown operation")
            except Exception as error:  # a refused message is an HTTP error, never a dead server
                record(b"ERROR " + str(error).encode(errors="replace")[:500])
                reply(self.wfile, 500, "text/plain", b"refused")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record")
    parser.add_argument("--ca-cert", required=True)
    parser.add_argument("--ca-key", required=True)
    parser.add_argument("--signer-cert")
    parser.add_argument("--signer-key")
    parser.add_argument("--mode", default="success")
    parser.add_argument("--caps", default="")
    args = parser.parse_args()
    set_record_path(args.record)
    with tempfile.TemporaryDirectory() as workdir:
        server = QuietServer(("127.0.0.1", 0), make_handler(Ca(args, workdir)))
        serve(server)


if __name__ == "__main__":
    main()
