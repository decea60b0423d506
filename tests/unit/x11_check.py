#!/usr/bin/python3
"""Opens an X connection as a client would, and says whether the X server took it.

usage: x11_check.py HOST PORT [COOKIE]
HOST:PORT leads to the server's socket (an SSH forward of the unit's /tmp/.X11-unix/XN). With
COOKIE (MIT-MAGIC-COOKIE-1, in hex as xauth lists it) the client shows it, without it none.
Prints the server's answer; exit status 0 when the server took the client, 1 when it refused
it, 3 when no X server answered.
"""
import socket
import struct
import sys


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    name = b'MIT-MAGIC-COOKIE-1' if len(argv) == 4 else b''
    data = bytes.fromhex(argv[3]) if len(argv) == 4 else b''
    pad = lambda b: b + b'\0' * (-len(b) % 4)
    sock = socket.create_connection((argv[1], int(argv[2])), 20)
    sock.settimeout(30)
    # Connection setup: little-endian, protocol 11.0, the authorization's name and data.
    sock.sendall(b'l\0' + struct.pack('<HHHH', 11, 0, len(name), len(data)) + b'\0\0' + pad(name) + pad(data))
    answer = sock.recv(8)
    if answer[:1] == b'\1':
        print('the X server took the client')
        return 0
    if answer[:1] == b'\0' and len(answer) == 8:
        reason = sock.recv(answer[1]).decode(errors='replace')
        print('the X server refused the client: %s' % reason.strip())
        return 1
    print('no answer of an X server: %r' % answer)
    return 3


if __name__ == '__main__':
    sys.exit(main(sys.argv))
