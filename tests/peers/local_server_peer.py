#!/usr/bin/env python3
"""A stand-in for the local NETCONF server that the local-server link and the "tcp" and
voz-ovu transports reach.

    local_server_peer.py --magic MAGIC --record FILE [--info-dir DIR] [--count N]

listens on 127.0.0.1 on a port the system picks and prints the port alone on the first line.
With --info-dir it first writes DIR/halden-pro-subsys-info.txt ("127.0.0.1:PORT", mode 0600),
as the real server does. It then serves N connections (default 1), one at a time:

  - a connection that begins with "[" sends the "tcp" header line: the line up to its line
    feed is recorded;
  - otherwise the client sends the qmx-connect greeting: it is read up to "]]>]]>" and parsed
    as XML; its attributes and whether the magic matched are recorded. A greeting that is not
    XML, or whose magic is wrong, gets the connection closed without an answer.

A record is one line of tab-separated fields: the kind ("header" or "greeting"), then
name=value pairs with each value as a JSON string: line= for a header; magic_ok=, element=
and one a:NAME= per attribute (sorted by name, the magic left out) for a greeting that is XML;
error= for one that is not.

Every admitted connection is answered with a NETCONF hello (base 1.0 and 1.1, session-id 1
onwards) and then closed once the client closes or sends nothing more for two seconds. Each
record is appended to FILE before the answer goes out. The peer stops by itself after a
minute in any case.
"""
import argparse
import json
import os
import socket
import sys
import time
import xml.etree.ElementTree as ET

LIFETIME_SEC = 60
END = b"]]>]]>"
QMX_NS = "urn:teskworks:params:xml:ns:yang:tesk-qmx"
# Far more than any greeting or header line: a client that sends more is not one of ours.
MAX_HEAD = 64 * 1024

HELLO = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<hello xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><capabilities>'
    "<capability>urn:ietf:params:netconf:base:1.0</capability>"
    "<capability>urn:ietf:params:netconf:base:1.1</capability>"
    "</capabilities><session-id>%d</session-id></hello>]]>]]>"
)


def read_head(conn):
    """The header line or the greeting the client starts with (b"" when it sends nothing)."""
    data = b""
    while len(data) < MAX_HEAD:
        if data.startswith(b"[") and b"\n" in data:
            return data[: data.index(b"\n") + 1]
        if not data.startswith(b"[") and END in data:
            return data[: data.index(END) + len(END)]
        part = conn.recv(4096)
        if not part:
            break
        data += part
    return data


def field(name, value):
    return "%s=%s" % (name, json.dumps(value))


def examine(head, magic):
    """The record line of what the client sent, and whether it is admitted."""
    if head.startswith(b"["):
        return "header\t" + field("line", head.decode("utf-8", "replace")), True
    body = head[: -len(END)] if head.endswith(END) else head
    try:
        root = ET.fromstring(body)
    except ET.ParseError as err:
        return "greeting\t" + field("error", "not XML: %s" % err), False
    admitted = root.tag == "{%s}qmx-connect" % QMX_NS and root.attrib.get("magic") == magic
    fields = ["greeting", field("magic_ok", "yes" if admitted else "no"), field("element", root.tag)]
    fields += [field("a:" + name, value) for name, value in sorted(root.attrib.items()) if name != "magic"]
    return "\t".join(fields), admitted


def drain(conn):
    """Waits for the client to close (or to be quiet for two seconds)."""
    conn.settimeout(2)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--magic", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--info-dir")
    parser.add_argument("--count", type=int, default=1)
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    port = server.getsockname()[1]
    if args.info_dir:
        path = os.path.join(args.info_dir, "halden-pro-subsys-info.txt")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as info:
            info.write("127.0.0.1:%d\n" % port)
    print(port, flush=True)

    deadline = time.monotonic() + LIFETIME_SEC
    for sid in range(1, args.count + 1):
        server.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            conn, _ = server.accept()
        except OSError:
            break
        with conn:
            conn.settimeout(5)
            try:
                head = read_head(conn)
            except OSError:
                head = b""
            record, admitted = examine(head, args.magic)
            with open(args.record, "a", encoding="utf-8") as out:
                out.write(record + "\n")
            if admitted:
                conn.sendall((HELLO % sid).encode())
                drain(conn)
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
