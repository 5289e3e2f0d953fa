#!/usr/bin/env python3
"""A NETCONF 1.1 server on standard input and output, run as an SSH subsystem, that answers
the client's first request with a broken message and then stays silent, so that the client
can learn of the break only from the message itself, never from a closed channel.

Usage: broken_reply.py MODE_FILE, the file holding one of
  bad-chunk   a chunk header that is not a number
  zero-chunk  a chunk of size zero, which the framing forbids
  bad-xml     a whole reply whose XML is not well formed
  close       no answer: the server goes away
The request answered is written to MODE_FILE.request.
"""

import os
import sys
import time

BASE = b"urn:ietf:params:xml:ns:netconf:base:1.0"
HELLO = (b'<hello xmlns="' + BASE + b'"><capabilities>'
         b"<capability>urn:ietf:params:netconf:base:1.0</capability>"
         b"<capability>urn:ietf:params:netconf:base:1.1</capability>"
         b"</capabilities><session-id>5</session-id></hello>]]>]]>")


def chunked(body):
    return b"\n#%d\n" % len(body) + body + b"\n##\n"


BROKEN = {
    "bad-chunk": b"\n#abc\n",
    "zero-chunk": b"\n#0\n",
    "bad-xml": chunked(b'<rpc-reply message-id="1" xmlns="' + BASE + b'"><data><top></rpc-reply>'),
}


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        mode = f.read().strip()
    os.write(1, HELLO)
    seen = b""
    for marker in (b"]]>]]>", b"\n##\n"):  # the client's hello, then its first request
        while marker not in seen:
            data = os.read(0, 65536)
            if not data:
                return
            seen += data
        taken = seen[:seen.index(marker)]
        seen = seen[seen.index(marker) + len(marker):]
    with open(sys.argv[1] + ".request", "wb") as f:  # what the client asked, for the test
        f.write(taken)
    if mode == "close":
        return
    os.write(1, BROKEN[mode])
    time.sleep(30)


if __name__ == "__main__":
    main()
