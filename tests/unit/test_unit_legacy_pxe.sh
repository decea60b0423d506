#!/bin/bash
# The network-boot folder (the unit_image test built it) boots a unit whose firmware is a
# legacy BIOS with a PXE ROM, through a real PXE server on a LAN that has its own DHCP server
# (a second host on the bridge inside the unit's private network hands out the addresses;
# scripts/pxe-server, dnsmasq as proxy DHCP with TFTP and nginx for HTTP, only the boot
# information): the ROM gets lpxelinux.0 by TFTP and with it PXELINUX's path prefix
# http://SERVER/, so that ldlinux.c32, the unit's own MAC-named menu (its kernel words), the
# kernel and both initrds come over HTTP, and the console's main window shows. (The UEFI Secure
# Boot path through the server giving the addresses itself is booted by the unit_restored_boot
# test.) Prints the time from power-on to the console and the boot's phases (loader, kernel and
# initrds, kernel, initramfs, up to X, X to console) from the serial, TFTP and HTTP logs.
set -uo pipefail
. "$BRENLOW_TESTS/sandbox/lib.sh"
source_dir=$BRENLOW_SOURCE
netboot=${BRENLOW_NETBOOT:-}
work=$BRENLOW_SANDBOX/legacy
mkdir -p "$work"

for tool in qemu-system-x86_64 dnsmasq nginx python3; do
    command -v "$tool" >/dev/null || sbx_skip "legacy PXE: $tool is missing (scripts/setup installs it)"
done
[ -n "$netboot" ] && [ -f "$netboot/root.img" ] ||
    sbx_skip "legacy PXE: no network-boot folder (the unit_image test builds it)"
export BRENLOW_NETBOOT=$netboot

. "$BRENLOW_TESTS/unit/unitlib.sh"

# boot_to_console NAME UNIT-OPTIONS...: boots a unit until the console's main window shows;
# prints the seconds from power-on. The boot's marks go to $work/NAME.marks.
boot_to_console() {
    local name=$1 marks; shift
    boot_marks "$work/$name.log" "$work/$name.marks" 600 &
    marks=$!
    "$source_dir/scripts/unit" "$@" --screenshot "$work/$name.ppm" --log "$work/$name.log" --timeout 420 \
        > "$work/$name.out" 2>&1 || { kill $marks; cat "$work/$name.out"; tail -n 40 "$work/$name.log"; return 1; }
    wait $marks
    cat "$work/$name.out" >&2
    picture_check main "$work/$name.ppm" >&2 || { echo "the unit's screen does not show the console" >&2; return 1; }
    sed -n 's/.*on the screen \([0-9]*\) s after power-on.*/\1/p' "$work/$name.out"
}
# served_whole LOG FILE...: nginx's access log LOG has each FILE of the folder sent whole (200,
# every byte).
served_whole() {
    local log=$1 file size
    shift
    for file in "$@"; do
        size=$(stat -L -c %s "$netboot/$file")
        grep -q "\"GET /$file HTTP/1\.[01]\" 200 $size\$" "$log" || { echo "$file ($size bytes) was not sent whole over HTTP" >&2; return 1; }
    done
}

# --- 1. Legacy PXE ROM, PXELINUX from the PXE server ------------------------------------------
phase "legacy boot through PXELINUX, the PXE server as proxy DHCP"
# loglevel=7: the kernel's own lines on the serial line mark the boot's phases.
legacy_seconds=$(boot_to_console legacy --firmware bios --proxy-dhcp loglevel=7) || sbx_fail "the legacy unit did not show the console"
dhcp=$work/legacy-dhcp.log http=$work/legacy-http.log
grep -q 'DHCPACK(brenlow-lan1) [0-9.]* 52:54:00:12:34:56' "$work/legacy-lan-dhcp.log" ||
    sbx_fail "the LAN's DHCP server did not give the unit its address"
grep -q 'proxy on subnet' "$dhcp" && grep -q 'PXE(brenlow0) 52:54:00:12:34:56 proxy' "$dhcp" ||
    sbx_fail "the PXE server did not answer the unit as proxy DHCP"
! grep -q 'DHCPACK(brenlow0)' "$dhcp" || sbx_fail "the PXE server in proxy mode gave out an address"
# TFTP carries the first loader alone; PXELINUX, told the path prefix, fetches the rest over HTTP.
sbx_expect_eq "what went by TFTP" "lpxelinux.0" "$(sed -n 's|.*dnsmasq-tftp.*: sent .*/www/\(.*\) to .*|\1|p' "$dhcp" | xargs)"
served_whole "$http" ldlinux.c32 menu.c32 libutil.c32 vmlinuz initrd.img root.img ||
    { cat "$http"; sbx_fail "PXELINUX did not load its modules, the kernel and both initrds over HTTP"; }
grep -q '"GET /pxelinux.cfg/01-52-54-00-12-34-56 HTTP/1\.[01]" 200 ' "$http" || sbx_fail "PXELINUX did not read the unit's own menu over HTTP"
! grep -q 'shimx64.efi' "$dhcp" || sbx_fail "a legacy ROM was offered the UEFI loader"
# The console's log reaches the serial line only with console=ttyS0 on the kernel command line,
# a word that only the unit's own entry carries.
grep -q 'pxe_client: Start Timer' "$work/legacy.log" || sbx_fail "the kernel did not get the unit's words, or the console did not start"
echo "legacy: the console was on the screen $legacy_seconds s after power-on; the boot's phases:"
phases=$(boot_phases "$work/legacy.marks" "$http" "$dhcp") || sbx_fail "the boot's phases cannot be told from its logs"
echo "$phases"
grep -q '^phases: loader=.* kernel+initrds=.* kernel=.* initramfs=.* to-x=.* x-console=.* transfer-by=HTTP$' <<<"$phases" ||
    sbx_fail "the logs do not show every phase of the boot, or the kernel did not come over HTTP"
phase_done legacy

echo "PASS: legacy (lpxelinux.0 by TFTP, the rest over HTTP, through the PXE server as proxy DHCP) $legacy_seconds s to the console"
