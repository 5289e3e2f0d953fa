#!/usr/bin/env python3
"""A static HTTPS server for session_bench: every request on a connection is answered with one
of two prepared bodies, read once at start-up.

    body_peer.py CERT KEY JSON_FILE XML_FILE

It listens on 127.0.0.1 on a port the system picks, prints the port alone on the first line, and
stops after ten minutes in any case. A request whose Accept or Content-Type names JSON gets the
JSON file as application/yang-data+json, any other the XML file as application/yang-data+xml,
each with its Content-Length, in one write.
"""
import socket
import ssl
import sys
import threading
import time

LIFETIME_SEC = 600


def read_request(conn, pending):
    """The head's lower-cased fields, its body read and dropped; None at the end."""
    while b"\r\n\r\n" not in pending[0]:
        got = conn.recv(65536)
        if not got:
            return None
        pending[0] += got
    raw, pending[0] = pending[0].split(b"\r\n\r\n", 1)
    fields = {}
    for line in raw.split(b"\r\n")[1:]:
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
