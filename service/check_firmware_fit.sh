#!/bin/bash
# check_firmware_fit.sh DRIVE MODEL VERSION: may the firmware archive of MODEL and VERSION on the
# production server (see firmware_url.sh) be installed on DRIVE? The console runs it before the
# drive is partitioned.
#   - The archive's size, as the server announces it, must leave at least 100 MiB of the drive free.
#   - When the image carries the maker's keys (see firmware_signature.sh), the archive is fetched
#     with its detached signature (the same address + ".sig") and must be what the maker signed.
#     Its SHA-256 is then recorded (BRENLOW_FIRMWARE_PROOF, default /run/brenlow/firmware-proof),
#     so that qt_install_16.sh installs that archive and no other. Without the keys the firmware
#     is not verified, and the script says so.
# Prints the console's progress lines. Exit status: 0 it may be installed, 1 it does not fit, 2 the
# archive or the drive cannot be found, 3 on bad usage, 4 the archive is not the maker's.
set -u
[ $# -eq 3 ] || { echo "usage: check_firmware_fit.sh DRIVE MODEL VERSION" >&2; exit 3; }
drive=$1
case "$drive" in /dev/*) ;; *) drive=/dev/$drive ;; esac
reserve=$((100 * 1048576))
proof=${BRENLOW_FIRMWARE_PROOF:-/run/brenlow/firmware-proof}
stage_limit=${BRENLOW_STAGE_LIMIT:-3600}

echo "TTT Checking the firmware"
echo "XXX $2 $3"
rm -f "$proof"
url=$(firmware_url.sh "$2" "$3") || { echo "XXX No production server known"; exit 2; }
size=$(wget --spider -S -T 30 -t 1 -- "$url" 2>&1 | tr -d '\r' |
       awk '$1 ~ /^HTTP\// { code = $2 } tolower($1) == "content-length:" { n = $2 } END { if (code == 200) print n }')
case "$size" in ''|*[!0-9]*) echo "XXX The server has no firmware $2 $3"; echo "LLL no archive at $url"; exit 2 ;; esac
echo 20
disk=$(blockdev --getsize64 "$drive" 2>/dev/null)
[ -n "$disk" ] || { echo "XXX No drive $drive"; exit 2; }
echo "YYY firmware $((size / 1048576)) MiB, drive $((disk / 1048576)) MiB"
echo "LLL check_firmware_fit.sh: firmware $size bytes, drive $disk bytes"
[ $((size + reserve)) -lt "$disk" ] || { echo "XXX The firmware does not fit on $drive"; exit 1; }
echo 30

work=$(mktemp -d) || { echo "XXX No room to check the firmware"; exit 2; }
trap 'rm -rf "$work"' EXIT
if ! verdict=$(firmware_signature.sh --required); then
    echo "XXX $verdict"
    echo "LLL check_firmware_fit.sh: $verdict"
    echo 100
    exit 0
fi
echo "XXX Checking the maker's signature of $2 $3"
timeout "$stage_limit" wget -q -T 60 -t 2 -O "$work/sig" -- "$url.sig" || : >"$work/sig"
# One download: gpgv reads it while sha256sum takes its digest.
mkfifo "$work/stream"
sha256sum <"$work/stream" >"$work/digest" &
summer=$!
timeout "$stage_limit" wget -q -T 60 -t 2 -O - -- "$url" | tee "$work/stream" | firmware_signature.sh "$work/sig" - >"$work/verdict"
status=("${PIPESTATUS[@]}")
wait "$summer"
verdict=$(cat "$work/verdict")
echo "LLL check_firmware_fit.sh: $url: $verdict"
[ "${status[0]}" = 0 ] || { echo "XXX Could not fetch $2 $3 (wget exit ${status[0]})"; exit 2; }
if [ "${status[2]}" != 0 ]; then
    echo "XXX Firmware $2 $3 $verdict"
    exit 4
fi
if ! { mkdir -p "$(dirname "$proof")" && printf '%s %s\n' "$(cut -d' ' -f1 "$work/digest")" "$url" >"$proof"; }; then
    echo "XXX Could not record the proof of $2 $3"
    exit 2
fi
echo "XXX Firmware $2 $3 $verdict"
echo 100
