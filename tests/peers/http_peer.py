#!/usr/bin/env python3
"""A small HTTP/1.1 server for the framing and manager tests: canned responses of the shapes
devices send.

    http_peer.py SHAPE [COUNT]
    http_peer.py serve RECORD_DIR [CERT KEY] [OPTION ...]

Both listen on 127.0.0.1 on a port the system picks, print the port alone on the first line,
and stop by themselves after a minute in any case.

With a SHAPE, the peer serves COUNT connections (default 1): each reads one request head and
answers it with the response SHAPE names, then closes.

With "serve", the peer reads requests one after the other on each connection it accepts (over
TLS when a certificate and key in PEM are given), and answers each from the table ROUTES by
the last segment of the request's path ("/restconf/data/json" gets the "json" answer; any
other gets 204). Before it answers request N (from 1, over all connections) it records, in
RECORD_DIR:
  N.head   the raw request head, up to and including the empty line
  N.body   the request body, chunked coding decoded
  N.path   the path, percent-decoded, with CR, LF and backslash written as \r, \n and \\
  N.query  one line per query parameter, split at "&" before decoding: name TAB value,
           both percent-decoded and written as N.path is
The "pair" path gets a response of exactly 9,000 bytes (a text body of 8,933), and waits for
the next request on its connection first: the two answers leave in one write, so that a client
that reads 9,000 bytes at a time has the first response complete while the second already
waits behind it, with nothing more to come on the socket.
A shape that ends the exchange ("close", "stream", "badstatus", "cut": a body shorter than its
Content-Length) closes the connection after its answer.
A POST to ".../operations/MODULE:NAME" of an operation in OPERATIONS is checked as a server
checks an operation's input: a body that is, in the encoding its Content-Type names, exactly
the input the table holds gets 200 and the output, in that encoding; a body that differs gets
400. An operation in UNKNOWN gets 404. Both errors carry an "errors" body in that encoding.
Other operations are routed as any other path is.
A POST, PATCH, PUT or DELETE below "/restconf/data" (or "/api/rc/data") is an edit of that
resource: a POST gets 201 Created, the others 204 No Content, whatever the path (the record shows
what was asked).
A connect's discovery GETs ("/.well-known/host-meta", "…/restconf-state/capabilities" and
"…/modules-state") are answered at once and neither recorded nor counted, so request N stays the
test's own N-th. Every request, discovery included, adds the line "METHOD TARGET" to the file
"order" in RECORD_DIR, in the order the requests came.
Options of serve:
  --host-meta=KIND  what the host-meta names: "restconf" (default: a Link rel="restconf" to
                    "/restconf"), "api" (an unrelated Link, then one to "/api/rc"), "none" (Links,
                    none usable: another rel, no href), "missing" (404), "double" (href "//x")
  --caps=missing    the capabilities GET gets 404 (default: a standard and an enterprise URI)
  --edits=refuse    every edit gets 400 Bad Request with an "errors" body
  --stream=KIND     "hold": the stream's events without its end, then the connection waits for
                    one more request, records it and closes; "missing": 404 with an "errors" body
                    (default: the "stream" shape below)
"late" and the operation "ietf-netconf:get" are answered only when the next request on their
connection has come, each just before that request's own answer: a server that answers a
request the client stopped waiting for.

Shapes:
  length       a JSON body with Content-Length
  length-lower the same with lower-case header names ("content-length: 5")
  chunked      a body in three chunks, with a chunk extension and a trailer field
  no-content   204 No Content, no body
  close        no length and no chunking: the body runs to the close
  sse          text/event-stream: "data: " events in chunked coding, ending with the last chunk
  pipeline     three responses in one write: Content-Length, 204, chunked
"""
import json
import os
import socket
import sys
import time
import urllib.parse
from xml.etree import ElementTree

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


# ---- serve mode

XML_TOP = b'<top xmlns="urn:ex"><i8>7</i8><s>alpha</s></top>'
ERRORS = (b'<errors xmlns="urn:ex:errors"><error>'
          b'<error-type>protocol</error-type><error-tag>invalid-value</error-tag>'
          b'<error-message>no such resource</error-message></error></errors>')
JSON_TOP = b'{"ex:top":{"s":"alpha","i8":7}}'


def with_length(status, fields, body):
    return head(status, fields + [(b"Content-Length", str(len(body)).encode())]) + body


def chunked(status, ctype, pieces):
    return head(status, [(b"Content-Type", ctype), (b"Transfer-Encoding", b"chunked")]) + \
        b"".join(chunk(p) for p in pieces) + b"0\r\n\r\n"


# Each answer is a list of writes; True after it closes the connection.
ROUTES = {
    # an ETag as the last field before the empty line
    "json": ([head(b"200 OK", [(b"Content-Type", b"application/yang-data+json"),
                               (b"Content-Length", str(len(JSON_TOP)).encode()),
                               (b"ETag", b'"v42"')]) + JSON_TOP], False),
    "xml": ([with_length(b"200 OK", [(b"Content-Type", b"application/yang-data+xml")],
                         b'<data xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf">' + XML_TOP + b"</data>")],
            False),
    "lower": ([b"HTTP/1.1 200 OK\r\ncontent-type: application/yang-data+xml\r\ncontent-length: 5\r\n\r\n"
               b"<s/>\n"], False),
    "chunks": ([chunked(b"200 OK", b"application/yang-data+xml", [XML_TOP[:23], XML_TOP[23:]])], False),
    "nocontent": ([head(b"204 No Content", [(b"Server", b"peer")])], False),
    "missing": ([with_length(b"404 Not Found", [(b"Content-Type", b"application/yang-data+xml")], ERRORS)],
                False),
    "close": ([head(b"200 OK", [(b"Content-Type", b"application/yang-data+json"), (b"Connection", b"close")])
               + JSON_TOP], True),
    "stream": (sse_parts(), True),
    "badstatus": ([b"HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n"], True),
    "cut": ([b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<top xmlns"], True),
    "late": ([with_length(b"200 OK", [(b"Content-Type", b"application/yang-data+json")],
                          b'{"ex:top":{"s":"late"}}')], False),
}
DEFAULT_ROUTE = ([head(b"204 No Content", [])], False)
# Edits of a data resource: a POST creates it (201), the others change or remove it (204).
EDIT_ANSWERS = {
    "POST": ([head(b"201 Created", [(b"Content-Length", b"0")])], False),
    "PATCH": ([head(b"204 No Content", [])], False),
    "PUT": ([head(b"204 No Content", [])], False),
    "DELETE": ([head(b"204 No Content", [])], False),
}

OPTIONS = {"host-meta": "restconf", "caps": "", "edits": "", "stream": ""}
ENTERPRISE_CAP = b"urn:example:params:restconf:capability:audit:1.0"
XRD_NS = b"http://docs.oasis-open.org/ns/xri/xrd-1.0"
HOST_META_LINKS = {
    "restconf": b'<Link rel="restconf" href="/restconf"/>',
    "api": b'<Link rel="author" href="/about"/><Link rel="restconf" href="/api/rc"/>',
    "none": b'<Link rel="author" href="/restconf"/><Link rel="restconf"/>',
    "double": b'<Link rel="restconf" href="//x"/>',
}
ERRORS_XML = (b'<errors xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf"><error>'
              b'<error-type>application</error-type><error-tag>invalid-value</error-tag>'
              b'<error-message>refused by the peer</error-message></error></errors>')


def not_found():
    return with_length(b"404 Not Found", [(b"Content-Type", b"application/yang-data+xml")], ERRORS_XML)


def host_meta():
    kind = OPTIONS["host-meta"]
    if kind == "missing":
        return not_found()
    return with_length(b"200 OK", [(b"Content-Type", b"application/xrd+xml")],
                       b'<XRD xmlns="' + XRD_NS + b'">' + HOST_META_LINKS[kind] + b"</XRD>")


def capabilities():
    if OPTIONS["caps"] == "missing":
        return not_found()
    return with_length(
        b"200 OK", [(b"Content-Type", b"application/yang-data+json")],
        b'{"ietf-restconf-monitoring:capabilities":{"capability":'
        b'["urn:ietf:params:restconf:capability:defaults:1.0?basic-mode=explicit","' + ENTERPRISE_CAP + b'"]}}')


# The GETs a client's connect sends first, by the path's last segment.
DISCOVERY = {
    "ietf-restconf-monitoring:restconf-state/capabilities": capabilities,
    "ietf-yang-library:modules-state": lambda: with_length(
        b"200 OK", [(b"Content-Type", b"application/yang-data+json")],
        b'{"ietf-yang-library:modules-state":{"module-set-id":"1","module":[]}}'),
}


def discovery_answer(target):
    path = target.partition("?")[0]
    if path == "/.well-known/host-meta":
        return host_meta()
    for suffix, answer in DISCOVERY.items():
        if path.endswith("/data/" + suffix):
            return answer()
    return None


def is_data_resource(path):
    return any(path == root or path.startswith(root + "/") for root in ("/restconf/data", "/api/rc/data"))

NC_NS = "urn:ietf:params:xml:ns:netconf:base:1.0"
RC_NS = "urn:ietf:params:xml:ns:yang:ietf-restconf"
# The running configuration: a container and a list of entries whose members do not come in
# the order of their names, enough of them for a reader to hand finished ones on and for their
# text to run to some tens of kilobytes.
CONFIG_ENTRIES = 400
CONFIG_JSON = ('{"ietf-netconf:output":{"data":{"ex:top":{"s":"alpha"},"ex:ifs":{"if":[' + ",".join(
    '{"name":"eth%d","up":%s,"mtu":%d,"desc":{"text":"port %d"}}' % (i, "true" if i % 2 else "false", 1500 + i, i)
    for i in range(CONFIG_ENTRIES)) + ']}}}}').encode()
CONFIG_XML = ('<output xmlns="%s"><data><top xmlns="urn:ex"><s>alpha</s></top><ifs xmlns="urn:ex">' % NC_NS + "".join(
    "<if><name>eth%d</name><up>%s</up><mtu>%d</mtu><desc><text>port %d</text></desc></if>"
    % (i, "true" if i % 2 else "false", 1500 + i, i) for i in range(CONFIG_ENTRIES)) +
    "</ifs></data></output>").encode()
# Operation: (input as JSON, the same as XML in canonical form, output as JSON, as XML).
OPERATIONS = {
    "ietf-netconf:get-config": (
        {"ietf-netconf:input": {"source": {"running": [None]}}},
        ("{%s}input" % NC_NS, "", (("{%s}source" % NC_NS, "", (("{%s}running" % NC_NS, "", ()),)),)),
        CONFIG_JSON, CONFIG_XML),
    # no parameters, so no body
    "ietf-netconf:get": (
        None, None,
        b'{"ietf-netconf:output":{"data":{"ex:top":{"s":"late"}}}}',
        b'<output xmlns="' + NC_NS.encode() + b'"><data><top xmlns="urn:ex"><s>late</s></top></data></output>'),
}
LATE = ("late", "ietf-netconf:get")
UNKNOWN = ("ietf-netconf:lock",)


def canonical(element):
    """An XML element as (tag, text, children), blanks around text dropped."""
    return (element.tag, (element.text or "").strip(), tuple(canonical(child) for child in element))


def operation_error(status, tag, message, as_json):
    if as_json:
        body = json.dumps({"ietf-restconf:errors": {"error": [
            {"error-type": "protocol", "error-tag": tag, "error-message": message}]}}).encode()
        ctype = b"application/yang-data+json"
    else:
        body = ('<errors xmlns="%s"><error><error-type>protocol</error-type><error-tag>%s</error-tag>'
                "<error-message>%s</error-message></error></errors>" % (RC_NS, tag, message)).encode()
        ctype = b"application/yang-data+xml"
    return [with_length(status, [(b"Content-Type", ctype)], body)], False


def operation_answer(name, fields, body):
    """The answer to a POST of the operation name with that body."""
    as_json = "json" in fields.get("content-type", "") or \
        ("json" in fields.get("accept", "") and not body)
    if name in UNKNOWN:
        return operation_error(b"404 Not Found", "invalid-value", "no such operation", as_json)
    in_json, in_xml, out_json, out_xml = OPERATIONS[name]
    try:
        if in_json is None:
            good = not body
        elif as_json:
            good = json.loads(body.decode("utf-8")) == in_json
        else:
            good = canonical(ElementTree.fromstring(body)) == in_xml
    except (ValueError, ElementTree.ParseError):
        good = False
    if not good:
        return operation_error(b"400 Bad Request", "malformed-message", "unexpected input", as_json)
    ctype = b"application/yang-data+json" if as_json else b"application/yang-data+xml"
    return [with_length(b"200 OK", [(b"Content-Type", ctype)], out_json if as_json else out_xml)], False


class Conn:
    """Buffered reads of one connection, all bounded by the deadline."""

    def __init__(self, conn, deadline):
        self.conn, self.deadline, self.data = conn, deadline, b""

    def fill(self):
        self.conn.settimeout(max(0.1, self.deadline - time.monotonic()))
        got = self.conn.recv(65536)
        if not got:
            raise EOFError
        self.data += got

    def until(self, mark):
        while mark not in self.data:
            self.fill()
        at = self.data.index(mark) + len(mark)
        out, self.data = self.data[:at], self.data[at:]
        return out

    def exactly(self, count):
        while len(self.data) < count:
            self.fill()
        out, self.data = self.data[:count], self.data[count:]
        return out


def read_body(reader, fields):
    if fields.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size = int(reader.until(b"\r\n").split(b";")[0].strip(), 16)
            if size == 0:
                reader.until(b"\r\n")
                return body
            body += reader.exactly(size)
            reader.exactly(2)
    return reader.exactly(int(fields.get("content-length", "0")))


def shown(raw):
    text = urllib.parse.unquote_to_bytes(raw).decode("utf-8", "backslashreplace")
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


def record(folder, number, raw_head, body, target):
    path, _, query = target.partition("?")
    files = {
        "head": raw_head,
        "body": body,
        "path": shown(path).encode(),
        "query": "".join(shown(name) + "\t" + shown(value) + "\n"
                         for name, _, value in (p.partition("=") for p in query.split("&") if p)).encode(),
    }
    for suffix, data in files.items():
        name = os.path.join(folder, "%d.%s" % (number, suffix))
        with open(name + ".tmp", "wb") as out:
            out.write(data)
        os.replace(name + ".tmp", name)


def exactly_9000():
    """A response of exactly 9,000 bytes, head included: one read of that size completes it."""
    head_size = len(with_length(b"200 OK", [(b"Content-Type", b"text/plain")], b"x" * 8900)) - 8900
    return with_length(b"200 OK", [(b"Content-Type", b"text/plain")], b"x" * (9000 - head_size))


PAIR_FIRST = exactly_9000()


def next_request(reader, folder, count):
    """Reads and records one request; its answer (writes and whether the connection closes after
    them), or None when the connection ended."""
    try:
        raw_head = reader.until(b"\r\n\r\n")
    except (EOFError, OSError):
        return None
    lines = raw_head.decode("latin-1").split("\r\n")
    target = lines[0].split(" ")[1] if len(lines[0].split(" ")) == 3 else ""
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
    body = read_body(reader, fields)
    with open(os.path.join(folder, "order"), "ab") as out:
        out.write(lines[0].split(" ")[0].encode("latin-1") + b" " + shown(target).encode() + b"\n")
    discovery = discovery_answer(target)
    if discovery is not None:
        reader.conn.sendall(discovery)
        return next_request(reader, folder, count)
    record(folder, count, raw_head, body, target)
    path = target.partition("?")[0]
    route = path.rsplit("/", 1)[-1]
    method = lines[0].split(" ")[0]
    if method in EDIT_ANSWERS and is_data_resource(path):
        if OPTIONS["edits"] == "refuse":
            as_json = "json" in fields.get("content-type", "") or "json" in fields.get("accept", "")
            return route, operation_error(b"400 Bad Request", "invalid-value", "refused by the peer", as_json)
        return route, EDIT_ANSWERS[method]
    if route == "stream" and OPTIONS["stream"] == "missing":
        return route, ([not_found()], False)
    if lines[0].startswith("POST ") and "/operations/" in path and (route in OPERATIONS or route in UNKNOWN):
        return route, operation_answer(route, fields, body)
    return route, ROUTES.get(route, DEFAULT_ROUTE)


def serve_connection(conn, folder, count, deadline):
    reader = Conn(conn, deadline)
    while True:
        got = next_request(reader, folder, count + 1)
        if got is None:
            return count
        count += 1
        route, (writes, closes) = got
        if route == "stream" and OPTIONS["stream"] == "hold":
            # The events, then the stream stays open until the client's next request.
            for part in writes[:-1]:
                conn.sendall(part)
                time.sleep(0.02)
            if next_request(reader, folder, count + 1) is not None:
                count += 1
            return count
        if route == "pair" or route in LATE:
            following = next_request(reader, folder, count + 1)
            if following is None:
                if route == "pair":
                    conn.sendall(PAIR_FIRST)
                return count
            count += 1
            later, closes = following[1]
            if route == "pair":
                writes = [PAIR_FIRST + b"".join(later)]
            else:
                writes = writes + later
        for i, part in enumerate(writes):
            if i:
                time.sleep(0.02)
            conn.sendall(part)
        if closes:
            return count


def serve(folder, cert=None, key=None):
    deadline = time.monotonic() + LIFETIME_SEC
    context = None
    if cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as lsock:
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(4)
        print(lsock.getsockname()[1], flush=True)
        count = 0
        while time.monotonic() < deadline:
            lsock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                conn, _ = lsock.accept()
            except socket.timeout:
                return 0
            try:
                if context is not None:
                    conn = context.wrap_socket(conn, server_side=True)
                with conn:
                    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    count = serve_connection(conn, folder, count, deadline)
            except (OSError, ValueError) as err:
                sys.stderr.write("http_peer.py: %s\n" % err)
    return 0


# ---- shape mode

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
    options = [arg for arg in sys.argv[2:] if arg.startswith("--")]
    args = [arg for arg in sys.argv if not arg.startswith("--")]
    for option in options:
        name, _, value = option[2:].partition("=")
        if name not in OPTIONS:
            sys.stderr.write("http_peer.py: unknown option %s\n" % option)
            return 2
        OPTIONS[name] = value
    if len(args) in (3, 5) and args[1] == "serve":
        return serve(*args[2:])
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in SHAPES:
        sys.stderr.write("usage: http_peer.py {%s} [COUNT]\n"
                         "       http_peer.py serve RECORD_DIR [CERT KEY]\n" % "|".join(SHAPES))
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
