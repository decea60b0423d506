#!/bin/bash
# A fleet deploy of virtual units: three units (BIOS, TCG, blank 1 GiB drives) boot from
# scripts/pxe-server with fleet-deploy, scripts/fleet-server sends one set to all of them over
# multicast, and unit 1 is powered off mid-stream. The two others must finish on their own: each
# drive holds the set (the data partition last and grown, the files identical), each unit
# rebooted, and the server sent the set about once, not once per unit.
set -uo pipefail
. "$BRENLOW_TESTS/sandbox/lib.sh"
source_dir=$BRENLOW_SOURCE
work=$BRENLOW_SANDBOX/fleet
mkdir -p "$work"
. "$BRENLOW_TESTS/unit/unitlib.sh"
for tool in qemu-system-x86_64 udp-sender dnsmasq; do
    command -v "$tool" >/dev/null || sbx_skip "fleet: $tool is missing (scripts/setup installs it)"
done
[ -f "${BRENLOW_NETBOOT:-}/root.img" ] || sbx_skip "fleet: no network-boot folder (the unit_image test builds it)"

phase "the set"
# A set of about 40 MB: what the emulated units write is not what this test measures.
recovery_set f1 20
phase_done set

phase "three units, one dropped mid-stream"
"$source_dir/scripts/fleet" --units 3 --set "$work/set/f1.bim" --drop-one --keep "$work/kept" --timeout 1200 |
    tee "$work/fleet.log"
status=${PIPESTATUS[0]}
for k in 1 2 3; do grep -a 'pxe_client: .*[Ff]leet\|brenlow:' "$work/kept/unit$k.log" | tail -n 5 | sed "s/^/unit $k: /"; done
[ "$status" = 0 ] || { tail -n 20 "$work/kept/fleet-server.log"; sbx_fail "scripts/fleet failed (status $status)"; }
summary=$(tail -n 1 "$work/fleet.log")
[[ $summary =~ ^fleet:\ 3\ units,\ 2\ deployed,\ 1\ dropped,\ server\ sent\ ([0-9]+)\ bytes\ for\ a\ set\ of\ ([0-9]+)\ bytes\ in\ [0-9]+\ s$ ]] ||
    sbx_fail "the fleet's last line: $summary"
sent=${BASH_REMATCH[1]} set_bytes=${BASH_REMATCH[2]}
[ "$sent" -ge "$set_bytes" ] || sbx_fail "the server counted $sent bytes for a set of $set_bytes: less than the set itself"
[ "$sent" -le $(( set_bytes * 3 / 2 )) ] || sbx_fail "the server sent $sent bytes for a set of $set_bytes (more than 1.5 times)"
grep -q 'to 3 units, 1 dropped' "$work/kept/fleet-server.log" || sbx_fail "the server did not drop the unit powered off"
for k in 2 3; do
    # The unit's own console deploys; its remote view's does not start a second deploy.
    grep -aq 'pxe_client: Start Fleet Deploy' "$work/kept/unit$k.log" || sbx_fail "unit $k: the console did not start the fleet deploy"
    ! grep -aq 'vnc_client: Start Fleet Deploy' "$work/kept/unit$k.log" || sbx_fail "unit $k: the remote view's console started a fleet deploy too"
    dev=$(losetup -f --show "$work/kept/unit$k.img") && echo "$dev" >> "$BRENLOW_SANDBOX/loops"
    sbx_probe "$dev"
    data=$(grown_data_partition "$dev") || sbx_fail "unit $k: the deploy did not lay the drive out as it should"
    [ "$(md5sum < "$(sbx_part "$dev" 3)")" = "$recovery_md5" ] || sbx_fail "unit $k: the recovery partition is not the set's"
    sbx_expect_eq "unit $k's files" "$source_files" "$(ntfs_files "$data")"
    partx -d "$dev" 2>/dev/null; losetup -d "$dev"
done
echo "fleet: units 2 and 3 deployed beside unit 1 powered off; the server sent $sent bytes for a set of $set_bytes ($(( sent * 100 / set_bytes )) %)"
phase_done fleet
