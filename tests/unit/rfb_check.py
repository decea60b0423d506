#!/usr/bin/python3
"""Knocks on a unit's remote view (an RFB/VNC server) as a viewer would.

usage: rfb_check.py HOST PORT open|closed
  open:   the server must let the viewer in without a password of its own (the SSH tunnel that
          HOST:PORT is one end of is the lock) and show the screen: a first framebuffer update
          of the announced size, with more than a few colours;
  closed: the viewer must get no RFB session at all (connection refused, or closed before the
          server says who it is), as from the LAN, where x11vnc does not listen.
Prints what the viewer got; exit status 0 only when that is what the mode asks.
"""
import socket
import struct
import sys


def recv(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError('the server closed the connection after %d of %d bytes' % (len(data), n))
        data += chunk
    return data


def connect(host, port):
    """Returns ('in', sock) when the server let the viewer in, else ('none', reason) when there
    was no RFB server to talk to, or ('refused', reason)."""
    try:
        sock = socket.create_connection((host, port), 10)
        sock.settimeout(20)
        version = recv(sock, 12)
    except (OSError, EOFError) as error:
        return 'none', 'no RFB server: %s' % error
    if not version.startswith(b'RFB '):
        return 'none', 'not an RFB server: %r' % version
    sock.sendall(b'RFB 003.008\n')
    count = recv(sock, 1)[0]
    if count == 0:
        length = struct.unpack('>I', recv(sock, 4))[0]
        return 'refused', 'server refused: %s' % recv(sock, length).decode(errors='replace')
    offered = list(recv(sock, count))
    if 1 not in offered:
        return 'refused', 'the server asks for authentication (offered %s)' % offered
    sock.sendall(bytes([1]))
    result = struct.unpack('>I', recv(sock, 4))[0]
    if result != 0:
        return 'refused', 'the server refused the viewer (offered %s)' % offered
    return 'in', sock


def screen(sock):
    sock.sendall(b'\x01')  # shared
    width, height = struct.unpack('>HH', recv(sock, 4))
    pixel_format = recv(sock, 16)
    name = recv(sock, struct.unpack('>I', recv(sock, 4))[0]).decode(errors='replace')
    bpp = pixel_format[0] // 8
    sock.sendall(struct.pack('>BBHi', 2, 0, 1, 0))  # SetEncodings: raw only
    sock.sendall(struct.pack('>BBHHHH', 3, 0, 0, 0, width, height))  # the whole screen
    colours, covered = set(), 0
    while covered < width * height:
        kind = recv(sock, 1)[0]
        if kind != 0:  # bell, colour map, cut text: not expected before the first update
            raise EOFError('unexpected message %d' % kind)
        recv(sock, 1)
        for _ in range(struct.unpack('>H', recv(sock, 2))[0]):
            x, y, w, h, encoding = struct.unpack('>HHHHi', recv(sock, 12))
            if encoding != 0:
                raise EOFError('encoding %d although only raw was asked for' % encoding)
            data = recv(sock, w * h * bpp)
            colours.update(data[i:i + bpp] for i in range(0, len(data), bpp * 97))
            covered += w * h
    return width, height, name, len(colours)


def main(argv):
    if len(argv) != 4 or argv[3] not in ('open', 'closed'):
        sys.stderr.write(__doc__)
        return 2
    got, sock = connect(argv[1], int(argv[2]))
    if got != 'in':
        print('%s:%s: no session (%s)' % (argv[1], argv[2], sock))
        return 0 if argv[3] == 'closed' and got == 'none' else 1
    width, height, name, colours = screen(sock)
    sock.close()
    print('%s:%s: let in, sees %s: %dx%d with %d colours' % (argv[1], argv[2], name, width, height, colours))
    return 0 if argv[3] == 'open' and colours >= 8 and width >= 640 else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
