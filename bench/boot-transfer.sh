#!/bin/bash
# What a unit loads after its boot loader, the kernel and both initrds of a network-boot folder
# (vmlinuz, initrd.img, root.img: about 150 MB), fetched by TFTP from dnsmasq, as the PXE server
# serves it (scripts/pxe-server), and by HTTP from nginx through scripts/http-server, the same
# server's HTTP, both on loopback inside a private network namespace of the run's own.
#
# TFTP answers one block at a time: each block waits for the acknowledgement of the one before,
# so a transfer costs a round trip per block. On loopback a round trip is a few microseconds;
# between a unit's card and a server on a LAN it is 0.2 to 1 ms for a boot ROM's stack, which
# makes TFTP the slow part there. HTTP (TCP) keeps many segments in flight and barely notices the
# round trip. So beside the loopback times the run prints what TFTP would take with a LAN's round
# trip per block (LAN_RTT_MS) against HTTP at the LAN's speed (LAN_MBIT): an estimate, not a
# measurement.
# The TFTP block sizes are the ones the boot loaders ask for: 512 (the protocol's default: shim,
# PXE ROMs without the option), 1024 (GRUB), 1408 (PXELINUX); every case fetches all three files,
# each checked against the folder's SHA256SUMS on the first run.
#
# usage: bench/boot-transfer.sh [DIR]     (as root; DIR defaults to build/pxe)
# Environment: RUNS (best of, default 3), LAN_RTT_MS (round trip per TFTP block for the
#   estimate, default 0.5), LAN_MBIT (the card's link for the estimate, default 1000).
# Prints one line per case (best time, MB/s), the ratios of HTTP's time to each TFTP case's (lower
# is better: 0.25 means HTTP takes a quarter of TFTP's time), the LAN estimate, and last
# `ratio=<HTTP's time / TFTP's with 1408-byte blocks, on loopback>`.
set -u

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
runs=${RUNS:-3}
rtt_ms=${LAN_RTT_MS:-0.5}
link_mbit=${LAN_MBIT:-1000}
fail() { echo "boot-transfer bench: $*" >&2; exit 2; }

if [ -z "${BRENLOW_BENCH_INSIDE:-}" ]; then
    [ "$(id -u)" = 0 ] || fail "must run as root (a private network namespace, dnsmasq and nginx)"
    dir=$(realpath "${1:-$source_dir/build/pxe}") || exit 2
    for file in vmlinuz initrd.img root.img SHA256SUMS; do
        [ -f "$dir/$file" ] || fail "$dir/$file is missing (scripts/netboot-image makes the folder)"
    done
    for tool in dnsmasq nginx curl sha256sum; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
    done
    [[ $runs =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive number"
    # Its own network namespace: loopback only, so that nothing leaves the run and no port of
    # the machine is taken.
    BRENLOW_BENCH_INSIDE=1 exec unshare --net bash "$here/$(basename "$0")" "$dir"
fi

dir=$1
ip link set lo up
work=$(mktemp -d /tmp/boot-transfer-bench.XXXXXX) || exit 1
chmod 711 "$work"
clean_up() {
    local pid
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM HUP

# dnsmasq as TFTP server alone (no DNS, no DHCP), nginx as scripts/pxe-server starts it.
dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --listen-address=127.0.0.1 --bind-interfaces \
    --enable-tftp --tftp-root="$dir" --pid-file="$work/dnsmasq.pid" --log-facility="$work/dnsmasq.log" &
"$source_dir/scripts/http-server" "$dir" 127.0.0.1 80 "$work/http" > "$work/http.out" 2>&1 &
for _ in $(seq 50); do
    curl -s -o /dev/null http://127.0.0.1/VERSION && curl -s -o /dev/null tftp://127.0.0.1/VERSION && break
    sleep 0.1
done
curl -s -o /dev/null http://127.0.0.1/VERSION || { cat "$work/http.out"; fail "nginx did not start"; }
curl -s -o /dev/null tftp://127.0.0.1/VERSION || { cat "$work/dnsmasq.log"; fail "dnsmasq's TFTP did not start"; }

files=(vmlinuz initrd.img root.img)
bytes=$(stat -L -c %s "${files[@]/#/$dir/}" | awk '{ s += $1 } END { print s }')
echo "the kernel and both initrds of $dir: $bytes bytes, best of $runs, loopback"

names=("TFTP, 512-byte blocks" "TFTP, 1024-byte blocks" "TFTP, 1408-byte blocks" "HTTP")
urls=("tftp://127.0.0.1/%s --tftp-blksize 512" "tftp://127.0.0.1/%s --tftp-blksize 1024"
      "tftp://127.0.0.1/%s --tftp-blksize 1408" "http://127.0.0.1/%s")
# fetch CASE OUT-DIR: the three files by CASE, into OUT-DIR (/dev/null when not given).
fetch() {
    local case=$1 out=${2:-} file url target
    for file in "${files[@]}"; do
        # shellcheck disable=SC2059  # the case's URL pattern
        url=$(printf "${urls[$case]}" "$file")
        target=/dev/null
        [ -z "$out" ] || target=$out/$file
        # shellcheck disable=SC2086  # the URL and its options, split on purpose
        curl -s -f --max-time 900 -o "$target" $url || return 1
    done
}
now() { date +%s%N; }

# Every case right once, before its speed counts.
for c in "${!names[@]}"; do
    mkdir -p "$work/check"
    fetch "$c" "$work/check" || fail "${names[$c]}: the fetch failed"
    for file in "${files[@]}"; do
        want=$(awk -v f="$file" '$2 == f { print $1 }' "$dir/SHA256SUMS")
        got=$(sha256sum < "$work/check/$file" | cut -d' ' -f1)
        [ "$got" = "$want" ] || fail "${names[$c]}: $file differs from the folder's SHA256SUMS"
    done
    rm -rf "$work/check"
done

# The runs go round the cases, so that a busy moment of the machine hits them all alike.
best=()
for _ in $(seq "$runs"); do
    for c in "${!names[@]}"; do
        start=$(now)
        fetch "$c" || fail "${names[$c]}: the fetch failed"
        took=$(( $(now) - start ))
        if [ -z "${best[$c]:-}" ] || [ "$took" -lt "${best[$c]}" ]; then best[c]=$took; fi
    done
done

for c in "${!names[@]}"; do
    awk -v name="${names[$c]}" -v ns="${best[$c]}" -v b="$bytes" \
        'BEGIN { printf "%-24s %8.3f s  %8.1f MB/s\n", name, ns / 1e9, b / 1e6 / (ns / 1e9) }'
done
http=${best[3]}
for c in 0 1 2; do
    awk -v name="${names[$c]}" -v h="$http" -v t="${best[$c]}" 'BEGIN { printf "HTTP / %s: %.3f\n", name, h / t }'
done
# The estimate for a LAN: TFTP's loopback time plus one round trip per block (and per file's
# request); HTTP at the link's speed (about 94 % of it is payload), or its loopback time where
# that is longer (its handful of round trips per file change nothing at this size).
for c in 0 1 2; do
    size=$(sed -n 's/.*--tftp-blksize \([0-9]*\).*/\1/p' <<<"${urls[$c]}")
    awk -v name="${names[$c]}" -v t="${best[$c]}" -v h="$http" -v b="$bytes" -v s="$size" -v r="$rtt_ms" \
        -v m="$link_mbit" -v n=${#files[@]} '
        BEGIN { blocks = int(b / s) + n; lan = t / 1e9 + blocks * r / 1000
                web = b * 8 / (m * 1e6 * 0.94); if (h / 1e9 > web) web = h / 1e9
                printf "estimate, %.1f ms round trip per block, %d Mbit/s: %s %.1f s (%.1f MB/s), HTTP %.1f s: ratio %.3f\n",
                       r, m, name, lan, b / 1e6 / lan, web, web / lan }'
done
awk -v h="$http" -v t="${best[2]}" 'BEGIN { printf "ratio=%.3f\n", h / t }'
