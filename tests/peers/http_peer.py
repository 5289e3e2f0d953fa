#!/usr/bin/env python3
"""A small HTTP/1.1 server for the framing tests: canned responses of the shapes devices send.

    http_peer.py SHAPE [COUNT]

listens on 127.0.0.1 on a port the system picks, prints the port alone on the first line,
then serves COUNT connections (default 1): each reads one request head and answers it with
the response SHAPE names, then closes. It stops by itself after a minute in any case.

Shapes:
  length       a JSON body with Content-Length
  length-lower the same with lower-case header names ("content-length: 5")
  chunked      a body in three chunks, with a chunk extension and a trailer field
  no-content   204 No Content, no body
  close        no length and no chunking: the body runs to the close
  sse          text/event-stream: "data: " events in chunked coding, ending with the last chunk
  pipeline     three responses in one write: Content-Length, 204, chunked
"""
import socket
import sys
import time

LIFETIME_SEC = 60

JSON_BODY = b'{"ietf-restconf:data":{"top":{"name":"alpha"}}}'

NOTIFICATIONS = [
    b'<notification xmlns="urn:ietf:params:xml:ns:netconf:notification:1.0">'
    b"<eventTime>2026-01-01T00:00:0%dZ</eventTime><tick xmlns=\"urn:example:tick\"><n>%d</n></tick>"
    b"</notification>" % (i, i)
    for i in range(3)
]


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


def head(status, fields):
    lines = [b"HTTP/1.1 " + status] + [name + b": " + value for name, value in fields]
    return b"\r\n".join(lines) + b"\r\n\r\n"


def length_response(lower=False):
    names = [b"content-type", b"content-length"] if lower else [b"Content-Type", b"Content-Length"]
    if lower:
        return head(b"200 OK", [(names[0], b"text/plain"), (names[1], b"5")]) + b"hello"
    return head(b"200 OK", [(names[0], b"application/yang-data+json"),
                            (names[1], str(len(JSON_BODY)).encode())]) + JSON_BODY


def chunked_response():
    body = JSON_BODY
    return (head(b"200 OK", [(b"Content-Type", b"application/yang-data+json"),
                             (b"Transfer-Encoding", b"chunked")])
            + b"%x;name=value\r\n%s\r\n" % (10, body[:10]) + chunk(body[10:30]) + chunk(body[30:])
            + b"0\r\nX-Trailer: done\r\n\r\n")


def no_content_response():
    return head(b"204 No Content", [(b"Server", b"peer")])


def close_response():
    return head(b"200 OK", [(b"Content-Type", b"text/plain"), (b"Connection", b"close")]) + \
        b"no length given\nthe body ends where the connection does\n"


def sse_parts():
    """The head, each event in a chunk of its own, and the last chunk, as separate writes."""
    parts = [head(b"200 OK", [(b"Content-Type", b"text/event-stream"), (b"Transfer-Encoding", b"chunked")])]
    for note in NOTIFICATIONS:
        parts.append(chunk(b"data: " + note + b"\n\n"))
    parts.append(b"0\r\n\r\n")
    return parts


def pipeline_response():
    return length_response() + no_content_response() + chunked_response()


SHAPES = {
    "length": lambda: [length_response()],
    "length-lower": lambda: [length_response(lower=True)],
    "chunked": lambda: [chunked_response()],
    "no-content": lambda: [no_content_response()],
    "close": lambda: [close_response()],
    "sse": sse_parts,
    "pipeline": lambda: [pipeline_response()],
}


def read_head(conn, deadline):
    data = b""
    while b"\r\n\r\n" not in data and time.monotonic() < deadline:
        conn.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            got = conn.recv(4096)
        except socket.timeout:
            return False
        if not got:
            return False
        data += got
    return b"\r\n\r\n" in data


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in SHAPES:
        sys.stderr.write("usage: http_peer.py {%s} [COUNT]\n" % "|".join(SHAPES))
        return 2
    shape = SHAPES[sys.argv[1]]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 1
    deadline = time.monotonic() + LIFETIME_SEC
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as lsock:
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(1)
        print(lsock.getsockname()[1], flush=True)
        for _ in range(count):
            lsock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                conn, _ = lsock.accept()
            except socket.timeout:
                return 1
            with conn:
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                if not read_head(conn, deadline):
                    continue
                for part in shape():
                    conn.sendall(part)
                    # Separate writes arrive as separate reads, as a stream's events do.
                    time.sleep(0.02)
    return 0


if __name__ == "__main__":
    sys.exit(main())
