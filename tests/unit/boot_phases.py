#!/usr/bin/env python3
"""Where a network boot's time goes, from the logs a virtual unit's boot leaves behind.

usage: boot_phases.py MARKS [--http ACCESS_LOG] [--tftp DNSMASQ_LOG] [--folder DIR]

MARKS      "NAME SECONDS" lines (seconds since the epoch) that unitlib.sh's boot_marks writes
           while the unit boots: power-on (the serial log appears), kernel ("Linux version"),
           init ("Run /init as init process": the initramfs), root (the root's systemd), x (X
           starts), console (the console's timer)
ACCESS_LOG nginx's access log (scripts/http-server): END-TIME SECONDS CLIENT "REQUEST" STATUS BYTES
DNSMASQ_LOG dnsmasq's log, whose "sent PATH to" lines end each TFTP transfer (whole seconds)
DIR        the boot folder, for the sizes of what went by TFTP

Prints one line per phase that the logs allow, then "phases: NAME=SECONDS ..." for scripts.
Exit status 1 when the boot cannot be placed at all (no power-on, no kernel transfer, no console).
"""
import argparse
import os
import re
import sys
import time

KERNEL_FILES = ("vmlinuz", "initrd.img", "root.img")


def read_marks(path):
    marks = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                marks.setdefault(parts[0], float(parts[1]))
    return marks


def read_http(path):
    """[(start, end, name, bytes)] of the files sent whole (status 200)."""
    sent = []
    with open(path) as f:
        for line in f:
            m = re.match(r'(\d+\.\d+) (\d+\.\d+) \S+ "GET (\S+) [^"]*" 200 (\d+)$', line.strip())
            if m:
                end, took = float(m.group(1)), float(m.group(2))
                sent.append((end - took, end, m.group(3).lstrip("/"), int(m.group(4))))
    return sent


def dnsmasq_time(stamp):
    """dnsmasq's local "Mon DD HH:MM:SS" (no year) as seconds since the epoch."""
    now = time.time()
    year = time.localtime(now).tm_year
    t = time.mktime(time.strptime(f"{year} {stamp}", "%Y %b %d %H:%M:%S"))
    return t if t <= now + 86400 else time.mktime(time.strptime(f"{year - 1} {stamp}", "%Y %b %d %H:%M:%S"))


def read_tftp(path, folder):
    """[(end, name, bytes)] of the files dnsmasq sent; name relative to the TFTP root."""
    sent = []
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"(\w{3} +\d+ \d\d:\d\d:\d\d) dnsmasq-tftp\[\d+\]: sent (\S+) to ", line)
            if not m:
                continue
            path_sent = m.group(2)
            # The TFTP root is the unit's view of the folder (.../www/NAME) or the folder itself.
            name = path_sent.split("/www/", 1)[1] if "/www/" in path_sent else os.path.basename(path_sent)
            size = 0
            if folder and os.path.isfile(os.path.join(folder, name)):
                size = os.path.getsize(os.path.join(folder, name))
            sent.append((dnsmasq_time(m.group(1)), name, size))
    return sent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("marks")
    parser.add_argument("--http")
    parser.add_argument("--tftp")
    parser.add_argument("--folder")
    args = parser.parse_args()

    marks = read_marks(args.marks)
    http = read_http(args.http) if args.http and os.path.exists(args.http) else []
    tftp = read_tftp(args.tftp, args.folder) if args.tftp and os.path.exists(args.tftp) else []
    power_on = marks.get("power-on")
    if power_on is None or "console" not in marks:
        print("boot phases: the marks have no power-on or no console", file=sys.stderr)
        return 1

    # The kernel and both initrds: over HTTP where the access log has them, else by TFTP, whose
    # log has only each transfer's end (the start is taken as the end of the file sent before).
    http_kernel = [s for s in http if s[2] in KERNEL_FILES and s[0] >= power_on - 1]
    tftp_kernel = [s for s in tftp if s[1] in KERNEL_FILES and s[0] >= power_on - 1]
    if len({s[2] for s in http_kernel}) == len(KERNEL_FILES):
        how = "HTTP"
        start, end = min(s[0] for s in http_kernel), max(s[1] for s in http_kernel)
        size = sum(s[3] for s in http_kernel)
    elif len({s[1] for s in tftp_kernel}) == len(KERNEL_FILES):
        how = "TFTP"
        first = min(s[0] for s in tftp_kernel)
        before = [s[0] for s in tftp if power_on - 1 <= s[0] < first]
        start = max(before) if before else first
        end = max(s[0] for s in tftp_kernel)
        size = sum(s[2] for s in tftp_kernel)
    else:
        print("boot phases: neither log holds the kernel and both initrds", file=sys.stderr)
        return 1

    loader_tftp = sorted({s[1] for s in tftp if power_on - 1 <= s[0] <= start + 1 and s[1] not in KERNEL_FILES})
    loader_http = sorted({s[2] for s in http if power_on - 1 <= s[0] < start and s[2] not in KERNEL_FILES})
    loader_what = "by TFTP: " + (", ".join(loader_tftp) or "nothing")
    if loader_http:
        loader_what += "; by HTTP: " + ", ".join(loader_http)
    rate = f", {size / 1e6 / (end - start):.1f} MB/s" if size and end > start else ""

    # (name, from, to, what): each phase runs from the end of the one before.
    phases = [("loader", power_on, start, "firmware, DHCP, boot loader " + loader_what),
              ("kernel+initrds", start, end, f"{size / 1e6:.1f} MB by {how}{rate}" if size else f"by {how}")]
    at = end
    for name, mark, what in (("kernel", "init", "the kernel's start up to its initramfs (Run /init)"),
                             ("initramfs", "root", "the root image unpacked and mounted, the root's systemd starts"),
                             ("to-x", "x", "the service environment up to X"),
                             ("x-console", "console", "X and the console up to its main window's timer")):
        if mark in marks and marks[mark] >= at:
            phases.append((name, at, marks[mark], what))
            at = marks[mark]
    # Without the kernel's own lines (quiet) the phases after the transfer run together.
    if phases[-1][2] < marks["console"]:
        phases.append(("to-console", at, marks["console"], "kernel, initramfs, root, X and console"))

    for name, begin, finish, what in phases:
        print(f"  {name:<15} {finish - begin:6.1f} s  (at {finish - power_on:5.1f} s)  {what}")
    total = marks["console"] - power_on
    print(f"  {'power-on to console':<15} {total:6.1f} s")
    print("phases: " + " ".join(f"{name}={finish - begin:.1f}" for name, begin, finish, _ in phases)
          + f" total={total:.1f} transfer-by={how}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
