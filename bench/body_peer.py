#!/usr/bin/env python3
"""A static HTTPS server for session_bench: every request on a connection is answered with one
of two prepared bodies, read once at start-up.

    body_peer.py CERT KEY JSON_FILE XML_FILE

It listens on 127.0.0.1 on a port the system picks, prints the port alone on the first line, and
stops after ten minutes in any case. The discovery is answered as a RESTCONF server answers it:
the host-meta names the root /restconf, the YANG library lists no module and the capabilities
are the defaults' alone, in the encoding asked for. Any other request whose Accept or
Content-Type names JSON gets the JSON file as application/yang-data+json, any other the XML
file as application/yang-data+xml, each with its Content-Length, in one write.
"""
import socket
import ssl
import sys
import threading
import time

LIFETIME_SEC = 600
HOST_META = b"/.well-known/host-meta"
XRD = b'<XRD xmlns="http://docs.oasis-open.org/ns/xri/xrd-1.0"><Link rel="restconf" href="/restconf"/></XRD>'
DEFAULTS = b"urn:ietf:params:restconf:capability:defaults:1.0?basic-mode=explicit"
# The discovery's answers by path, as JSON and as XML.
DISCOVERY = {
    b"/restconf/data/ietf-yang-library:modules-state": (
        b'{"ietf-yang-library:modules-state":{"module-set-id":"1","module":[]}}',
        b'<modules-state xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-library">'
        b"<module-set-id>1</module-set-id></modules-state>"),
    b"/restconf/data/ietf-restconf-monitoring:restconf-state/capabilities": (
        b'{"ietf-restconf-monitoring:capabilities":{"capability":["' + DEFAULTS + b'"]}}',
        b'<capabilities xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf-monitoring"><capability>'
        + DEFAULTS + b"</capability></capabilities>"),
}


def read_request(conn, pending):
    """The head's path and lower-cased fields, its body read and dropped; None at the end."""
    while b"\r\n\r\n" not in pending[0]:
        got = conn.recv(65536)
        if not got:
            return None
        pending[0] += got
    raw, pending[0] = pending[0].split(b"\r\n\r\n", 1)
    lines = raw.split(b"\r\n")
    fields = {b"path": (lines[0].split(b" ") + [b"", b""])[1]}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip().lower()
    need = int(fields.get(b"content-length", b"0"))
    while len(pending[0]) < need:
        got = conn.recv(65536)
        if not got:
            return None
        pending[0] += got
    pending[0] = pending[0][need:]
    return fields


def serve_connection(conn, answers):
    pending = [b""]
    try:
        serve_requests(conn, answers, pending)
    except (OSError, ValueError) as err:
        sys.stderr.write("body_peer.py: %s\n" % err)


def serve_requests(conn, answers, pending):
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            fields = read_request(conn, pending)
            if fields is None:
                return
            wants_json = b"json" in fields.get(b"accept", b"") or b"json" in fields.get(b"content-type", b"")
            path = fields[b"path"]
            if path == HOST_META:
                conn.sendall(answer(b"application/xrd+xml", XRD))
            elif path in DISCOVERY and wants_json:
                conn.sendall(answer(b"application/yang-data+json", DISCOVERY[path][0]))
            elif path in DISCOVERY:
                conn.sendall(answer(b"application/yang-data+xml", DISCOVERY[path][1]))
            else:
                conn.sendall(answers[0] if wants_json else answers[1])


def answer(ctype, body):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (ctype, len(body))) + body


def main():
    if len(sys.argv) != 5:
        sys.stderr.write("usage: body_peer.py CERT KEY JSON_FILE XML_FILE\n")
        return 2
    cert, key, json_file, xml_file = sys.argv[1:]
    with open(json_file, "rb") as f:
        json_answer = answer(b"application/yang-data+json", f.read())
    with open(xml_file, "rb") as f:
        xml_answer = answer(b"application/yang-data+xml", f.read())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    deadline = time.monotonic() + LIFETIME_SEC
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as lsock:
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(8)
        print(lsock.getsockname()[1], flush=True)
        while time.monotonic() < deadline:
            lsock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                conn, _ = lsock.accept()
                conn = context.wrap_socket(conn, server_side=True)
            except socket.timeout:
                return 0
            except (OSError, ValueError) as err:
                sys.stderr.write("body_peer.py: %s\n" % err)
                continue
            threading.Thread(target=serve_connection, args=(conn, (json_answer, xml_answer)), daemon=True).start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
