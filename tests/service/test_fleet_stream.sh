#!/bin/bash
# One set to many units at once: scripts/fleet-server sends a real set over multicast (udpcast) on
# a bridge, and units, each in a network and mount namespace of its own with its own loop drive,
# deploy it with fleet_deploy.sh and the real engine. Then what must fail does: a unit that dies
# mid-stream is dropped while the others finish, a damaged or misplaced stream fails the run
# naming the drive as partly written, and a drive the set does not fit is not touched.
set -uo pipefail
. "$BRENLOW_TESTS/sandbox/lib.sh"
source_dir=$BRENLOW_SOURCE
work=$BRENLOW_SANDBOX/fleet
mkdir -p "$work"
. "$BRENLOW_TESTS/unit/unitlib.sh"
for tool in udp-sender udp-receiver mkntfs ntfs-3g sgdisk; do
    command -v "$tool" >/dev/null || sbx_skip "fleet: $tool is missing (scripts/setup installs it)"
done

# The LAN: a bridge with the server's address; each unit a veth on it.
ip link set lo up
{ ip link add br0 type bridge && ip addr add 10.9.0.1/24 dev br0 && ip link set br0 up; } || sbx_fail "bridge"
server=10.9.0.1

# The set: a Windows drive whose data partition is not last, so the deploy reorders while the
# stream comes by partition number.
recovery_set f1
set_bytes=$(cat "$work"/set/f1.bim* | wc -c)

# start_unit K DRIVE: unit K deploys the stream onto DRIVE (its own ahd.sh, /tmp, /var/lock and
# /var/log; address 10.9.0.1K) in the background: unit_pids[K], its output in $work/uK.log.
unit_pids=()
start_unit() {
    local k=$1 dev=$2 bin=$work/u$1.bin pid
    mkdir -p "$bin"
    rm -f "$work/u$k.status"
    printf '#!/bin/sh\necho %s\n' "${dev#/dev/}" > "$bin/ahd.sh" && chmod +x "$bin/ahd.sh"
    ip link del "v$k" 2>/dev/null
    ip link add "v$k" type veth peer name "u$k" && ip link set "v$k" master br0 && ip link set "v$k" up
    # shellcheck disable=SC2016  # the inner shell's variables
    setsid unshare --net --mount --propagation private bash -c '
        until ip link show "u$0" >/dev/null 2>&1; do sleep 0.1; done
        for dir in /tmp /var/lock /var/log; do mount -t tmpfs tmpfs "$dir"; done
        ip link set lo up && ip addr add "10.9.0.1$0/24" dev "u$0" && ip link set "u$0" up
        PATH=$1:$PATH fleet_deploy.sh "$2"
        echo $? > "$3"' "$k" "$bin" "$server" "$work/u$k.status" > "$work/u$k.log" 2>&1 &
    pid=$!
    until [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; do sleep 0.1; done
    ip link set "u$k" netns "$pid"
    unit_pids[k]=$pid
}
# unit_status K: waits (at most 5 minutes) for unit K, prints its exit status.
unit_status() {
    wait_until 300 test -s "$work/u$1.status"
    cat "$work/u$1.status" 2>/dev/null || echo "none (it did not end)"
}
# deployed_as_source DRIVE: the drive holds the set's data, the data partition last and grown.
deployed_as_source() {
    local dev=$1 data
    sbx_probe "$dev"
    data=$(grown_data_partition "$dev" 2>/dev/null) || return 1
    [ "$(md5sum < "$(sbx_part "$dev" 3)")" = "$recovery_md5" ] || return 1
    [ "$(ntfs_files "$data")" = "$source_files" ]
}
last_line() { grep '^fleet: ' "$work/u$1.log" | tail -n 1; }

# --- three units take one stream --------------------------------------------------------------
drives=()
for k in 1 2 3; do drives[k]=$(sbx_drive "unit$k" 1G); start_unit "$k" "${drives[k]}"; done
started=$(date +%s)
"$source_dir/scripts/fleet-server" "$work/set/f1.bim" --units 3 --max-wait 60 --interface br0 > "$work/server.log" 2>&1 ||
    { cat "$work/server.log"; sbx_fail "the fleet server failed"; }
for k in 1 2 3; do
    status=$(unit_status $k)
    [ "$status" = 0 ] || { cat "$work/u$k.log"; sbx_fail "unit $k: status $status"; }
    deployed_as_source "${drives[k]}" || { cat "$work/u$k.log"; sbx_fail "unit $k's drive is not the set deployed"; }
done
seconds=$(( $(date +%s) - started ))
summary=$(tail -n 1 "$work/server.log")
echo "$summary"
[[ $summary =~ to\ 3\ units,\ 0\ dropped:\ ([0-9]+)\ bytes ]] || sbx_fail "the server's summary: $summary"
sent=${BASH_REMATCH[1]}
[ "$sent" -ge "$set_bytes" ] || sbx_fail "the server counted $sent bytes for a set of $set_bytes: less than the set itself"
[ "$sent" -le $(( set_bytes * 3 / 2 )) ] || sbx_fail "the server sent $sent bytes for a set of $set_bytes (more than 1.5 times)"
echo "three units: deployed in $seconds s; the server sent $sent bytes for a set of $set_bytes ($(( sent * 100 / set_bytes )) %)"

# --- a unit that dies mid-stream is dropped, the others finish ---------------------------------
for k in 1 2 3; do drives[k]=$(sbx_drive "again$k" 1G); start_unit "$k" "${drives[k]}"; done
"$source_dir/scripts/fleet-server" "$work/set/f1.bim" --units 3 --max-wait 60 --interface br0 --drop-after 45 \
    --max-bitrate 80m > "$work/server.log" 2>&1 &
server_pid=$!
# Mid-stream: at 80 Mbit/s the last image (105 MB) takes about ten seconds once it is announced.
wait_until 120 --every 0.2 grep -q 'sending f1.bim.p4' "$work/server.log" || sbx_fail "the server never began the last image"
pkill -9 -s "${unit_pids[1]}"
wait "$server_pid" || { cat "$work/server.log"; sbx_fail "the fleet server failed when one unit died"; }
for k in 2 3; do
    status=$(unit_status $k)
    [ "$status" = 0 ] || { cat "$work/u$k.log"; sbx_fail "unit $k did not finish beside the dead unit (status $status)"; }
    deployed_as_source "${drives[k]}" || sbx_fail "unit $k's drive is not the set deployed beside the dead unit"
done
grep -q 'to 3 units, 1 dropped' "$work/server.log" || { cat "$work/server.log"; sbx_fail "the server did not report the dropped unit"; }
echo "dropped: $(tail -n 1 "$work/server.log")"

# --- streams that must fail -------------------------------------------------------------------
# send_stream FILE K DRIVE: unit K takes the stream FILE, sent as it stands; prints its status.
send_stream() {
    start_unit "$2" "$3"
    udp-sender --nokbd --no-progress --interface br0 --mcast-rdv-address 224.0.0.1 --min-receivers 1 \
        --max-wait 60 --retries-until-drop 30 --file "$1" > "$work/sender.log" 2>&1
    unit_status "$2"
}
"$source_dir/scripts/fleet-server" "$work/set/f1.bim" --write "$work/good.stream" >/dev/null || sbx_fail "--write"
# The recovery image's body (its header line, then its bytes): one byte of it changed.
offset=$(grep -abo 'member=f1.bim.p4 ' "$work/good.stream" | cut -d: -f1)
body=$(( offset + $(tail -c +"$(( offset + 1 ))" "$work/good.stream" | head -n 1 | wc -c) + 4096 ))
cp "$work/good.stream" "$work/damaged.stream"
printf '\x5a' | dd of="$work/damaged.stream" bs=1 seek="$body" conv=notrunc status=none
[ "$(send_stream "$work/damaged.stream" 1 "${drives[1]}")" != 0 ] || sbx_fail "a damaged image was deployed as a success"
last_line 1 | grep -q 'f1.bim.p4 arrived with the checksum .*; .* is partly written' ||
    { cat "$work/u1.log"; sbx_fail "the damaged image's failure: $(last_line 1)"; }
grep -q 'Abort Requested' "$work/u1.log" || sbx_fail "the engine was not stopped at the damaged image"

# A stream in place of another: the data image's header names a member the set does not have.
sed 's/member=f1\.bim\.p3\.000 /member=f1.bim.p9.000 /' "$work/good.stream" > "$work/misplaced.stream"
! cmp -s "$work/good.stream" "$work/misplaced.stream" || sbx_fail "no data image's header to change"
[ "$(send_stream "$work/misplaced.stream" 1 "${drives[1]}")" != 0 ] || sbx_fail "a misplaced stream was deployed as a success"
last_line 1 | grep -q 'the stream of f1.bim.p9.000 came where f1.bim.p3.000 was expected; .* is partly written' ||
    { cat "$work/u1.log"; sbx_fail "the misplaced stream's failure: $(last_line 1)"; }

# A drive too small for the set is not touched.
small=$(sbx_drive small 512M)
before=$(md5sum < "$small")
[ "$(send_stream "$work/good.stream" 1 "$small")" != 0 ] || sbx_fail "a deploy onto a drive too small succeeded"
last_line 1 | grep -q 'nothing was written to' || { cat "$work/u1.log"; sbx_fail "the small drive's failure: $(last_line 1)"; }
[ "$(md5sum < "$small")" = "$before" ] || sbx_fail "the drive too small for the set was written"
echo "refused: a damaged image, a misplaced stream (both: partly written), a drive too small (nothing written)"
