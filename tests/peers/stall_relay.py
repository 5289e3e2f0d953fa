#!/usr/bin/env python3
"""A TCP relay that can play a device which stops listening, for the session tests.

    stall_relay.py TARGET_PORT STALL_FILE [--when-quiet MS]

Listens on 127.0.0.1 on a free port, printed alone on the first line, and relays every
connection it takes to 127.0.0.1:TARGET_PORT, both ways. While STALL_FILE exists it reads
nothing from either side and sends nothing: what the client sends then (an SSH channel close,
a disconnect) stays unanswered in the socket buffers. It prints "stalled" when it stops and
"relaying" when the file is gone again. A connection that ends is reported as "closed by
client" or "closed by device", by the end the relay saw close first (once it reads again).

With --when-quiet MS it also stalls on its own once every connection made so far has been
silent for MS milliseconds (a device that set up a session and then answers nothing more), by
making STALL_FILE itself.

It stops after a minute in any case, so a test that goes away never leaves it behind.
"""

import os
import select
import socket
import sys
import time

LIFETIME_SEC = 60
SLICE_SEC = 0.01


def main():
    target = int(sys.argv[1])
    stall_file = sys.argv[2]
    quiet_ms = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--when-quiet" else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    other = {}  # each end of a relayed connection -> its partner
    clients = set()
    stalled = False
    last_traffic = None
    end = time.monotonic() + LIFETIME_SEC
    while time.monotonic() < end:
        if quiet_ms and not stalled and last_traffic is not None and \
                time.monotonic() - last_traffic > quiet_ms / 1000.0:
            open(stall_file, "w").close()
        now_stalled = os.path.exists(stall_file)
        if now_stalled != stalled:
            stalled = now_stalled
            print("stalled" if stalled else "relaying", flush=True)
        watched = [listener] + ([] if stalled else list(other))
        readable, _, _ = select.select(watched, [], [], SLICE_SEC)
        for sock in readable:
            if sock is listener:
                client, _ = listener.accept()
                upstream = socket.create_connection(("127.0.0.1", target))
                other[client] = upstream
                other[upstream] = client
                clients.add(client)
                last_traffic = time.monotonic()
                continue
            if sock not in other:
                continue  # closed with its partner earlier in this round
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            partner = other[sock]
            if data:
                last_traffic = time.monotonic()
                try:
                    partner.sendall(data)
                    continue
                except OSError:
                    pass
            print("closed by client" if sock in clients else "closed by device", flush=True)
            for end_sock in (sock, partner):
                other.pop(end_sock, None)
                clients.discard(end_sock)
                end_sock.close()


if __name__ == "__main__":
    main()
