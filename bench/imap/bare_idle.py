#!/usr/bin/env python3
"""A bare IMAP IDLE client, the baseline of the delivery-to-announcement row.

    bare_idle.py HOST PORT USER PASSWORD

Signs in over plain text, examines INBOX and stays in IDLE (RFC 2177).
Prints "idling" each time the server has taken IDLE, and "exists NS" with
the CLOCK_MONOTONIC time in nanoseconds as soon as an EXISTS arrives; then
DONE and IDLE again. Nothing else is done with the mail. Ends when the
server or its input closes.
"""
import socket
import sys
import time


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    sock = socket.create_connection((host, port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = sock.makefile("rb")

    def send(line):
        sock.sendall(line.encode() + b"\r\n")

    def until(prefix):
        while True:
            line = reader.readline()
            if not line:
                sys.exit(0)
            if line.startswith(prefix):
                return line

    until(b"* OK")
    send('a LOGIN "%s" "%s"' % (user, password))
    if not until(b"a ").startswith(b"a OK"):
        sys.exit("bare_idle: LOGIN refused")
    send("b EXAMINE INBOX")
    if not until(b"b ").startswith(b"b OK"):
        sys.exit("bare_idle: EXAMINE refused")
    n = 0
    while True:
        n += 1
        tag = b"i%d " % n
        send("i%d IDLE" % n)
        until(b"+")
        print("idling", flush=True)
        while True:
            line = reader.readline()
            if not line:
                return
            if line.startswith(b"* ") and line.rstrip().endswith(b" EXISTS"):
                print("exists", time.monotonic_ns(), flush=True)
                break
        send("DONE")
        until(tag)


if __name__ == "__main__":
    main()
