#!/bin/bash
# qt_install_16.sh DRIVE MODEL VERSION: installs firmware MODEL VERSION from the production server
# onto partition 1 of DRIVE (made by qt_part_10.sh): the archive (see firmware_url.sh) is fetched
# with wget and unpacked straight onto the partition, then every file its files.md5 list names
# (lines "MD5 NAME SIZE"; "#" comments and "remove" entries are no files) is checked: a name must
# be a regular file inside the archive, also when links are followed.
# When the image verifies firmware (see firmware_signature.sh), the archive unpacked must be the
# one check_firmware_fit.sh verified: its SHA-256, taken as it streams, must be the one recorded
# there (BRENLOW_FIRMWARE_PROOF). Every download has a time limit (BRENLOW_STAGE_LIMIT seconds,
# default 3600). A failed install leaves partition 1 empty, never half written.
# Prints the console's progress lines. Exit status: 0 installed, 1 a step failed, 2 bad usage.
set -u
[ $# -eq 3 ] || { echo "usage: qt_install_16.sh DRIVE MODEL VERSION" >&2; exit 2; }
drive=$1 model=$2 version=$3
case "$drive" in /dev/*) ;; *) drive=/dev/$drive ;; esac
case "$drive" in *[0-9]) p1=${drive}p1 ;; *) p1=${drive}1 ;; esac
proof=${BRENLOW_FIRMWARE_PROOF:-/run/brenlow/firmware-proof}
stage_limit=${BRENLOW_STAGE_LIMIT:-3600}
target=
work=

fail() {
    # Whatever was written goes: the partition stays empty, and the unit does not start a
    # firmware that is half there.
    if [ -n "$target" ] && mountpoint -q "$target"; then
        find "$target" -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} + 2>/dev/null
        echo "XXX Install failed: $1 (partition 1 was emptied)"
    else
        echo "XXX Install failed: $1"
    fi
    echo "LLL qt_install_16.sh: $1"
    echo "qt_install_16.sh: $1" >&2
    exit 1
}
cleanup() {
    [ -z "$target" ] || { umount "$target" 2>/dev/null; rmdir "$target"; }
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

echo "TTT Installing $model $version"
# shellcheck source=service/drive_lock.sh
. drive_lock.sh
drive_lock || fail "the drive is busy: $drive_lock_holder works on it"
url=$(firmware_url.sh "$model" "$version") || fail "no production server known"
[ -b "$p1" ] || fail "no partition $p1"
expected=
if firmware_signature.sh --required >/dev/null; then
    expected=$(awk -v u="$url" '$2 == u { print $1 }' "$proof" 2>/dev/null)
    [ -n "$expected" ] || fail "$model $version was not verified before the drive was partitioned"
fi
work=$(mktemp -d) || fail "no work folder"
target=$(mktemp -d /tmp/qt_install_16.XXXXXX) || fail "no mount point"
target=$(realpath "$target")
mount "$p1" "$target" || { rmdir "$target"; target=; fail "cannot mount $p1"; }
echo 5

echo "XXX Fetching and unpacking $model $version"
mkfifo "$work/stream"
sha256sum <"$work/stream" >"$work/digest" &
summer=$!
timeout "$stage_limit" wget -q -T 60 -t 2 -O - -- "$url" | tee "$work/stream" | tar -C "$target" -xf - --no-same-owner
status=("${PIPESTATUS[@]}")
wait "$summer"
[ "${status[0]}" = 0 ] || fail "wget could not fetch $url (exit ${status[0]})"
[ "${status[2]}" = 0 ] || fail "tar could not unpack the archive (exit ${status[2]})"
[ "${status[1]}" = 0 ] || fail "the archive could not be read whole"
if [ -n "$expected" ] && [ "$(cut -d' ' -f1 "$work/digest")" != "$expected" ]; then
    fail "the archive on the server is not the one that was verified"
fi
echo 70

if [ -f "$target/files.md5" ]; then
    echo "XXX Checking the installed files"
    awk '!/^#/ && NF >= 2 && $2 != "remove" { print $2 }' "$target/files.md5" >"$work/names"
    while IFS= read -r name; do
        case "/$name/" in
            //*|*/../*) fail "files.md5 names $name, which is outside the archive" ;;
        esac
        # Links resolved: a name must end at a regular file inside the archive (not a device).
        real=$(realpath -e -- "$target/$name" 2>/dev/null)
        case "$real" in "$target"/*) ;; *) fail "files.md5 names $name, which leads outside the archive" ;; esac
        [ -f "$real" ] || fail "files.md5 names $name, which is no file of the archive"
    done <"$work/names"
    awk '!/^#/ && NF >= 2 && $2 != "remove" { print $1 "  " $2 }' "$target/files.md5" |
        (cd "$target" && timeout "$stage_limit" md5sum -c --quiet -) >/dev/null || fail "checksums of the installed files do not match"
fi
echo 90
sync
echo "XXX $model $version installed"
echo 100
