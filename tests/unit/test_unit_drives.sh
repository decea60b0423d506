#!/bin/bash
# Which drive an automatic restore writes on a unit with several internal disks (scripts/unit
# --disk: QEMU's NVMe, SATA and SD card models). Each unit boots with auto-restore-reboot and a
# FAT32 stick holding one set, made here by the engine from a drive with known files:
#  1. an NVMe drive and an SD card: the set is deployed onto the NVMe drive (the data partition
#     last and grown to the end, the files identical) and the unit reboots; the card is byte for
#     byte as before;
#  2. an NVMe and a SATA drive and no system-drive= word: nothing is written to either, the
#     screen says so and names both drives (serial and model, read by tesseract), the console's
#     log has the same lines, and the unit stays on;
#  3. the same drives, the boot naming the NVMe drive by its serial (system-drive=SERIAL): the
#     set goes onto the NVMe drive and the SATA drive is as before.
# Each flow prints its time.
set -uo pipefail
. "$BRENLOW_TESTS/sandbox/lib.sh"
source_dir=$BRENLOW_SOURCE
netboot=${BRENLOW_NETBOOT:-}
work=$BRENLOW_SANDBOX/disks
mkdir -p "$work"

for tool in qemu-system-x86_64 mkfs.vfat mcopy python3 tesseract ntfs-3g; do
    command -v "$tool" >/dev/null || sbx_skip "unit drives: $tool is missing (scripts/setup installs it)"
done
[ -n "$netboot" ] && [ -f "$netboot/root.img" ] ||
    sbx_skip "unit drives: no network-boot folder (the unit_image test builds it)"
export BRENLOW_NETBOOT=$netboot

. "$BRENLOW_TESTS/unit/unitlib.sh"
trap unit_stop EXIT

checksum() { md5sum < "$1" | cut -d' ' -f1; }

# restored_and_rebooted LOG: the console deployed the stick's set and rebooted the unit.
restored_and_rebooted() {
    grep -q 'pxe_client: vaultine -d bim /mnt/usb/images/factory.bim' "$1" ||
        { grep -a 'pxe_client' "$1" | tail -n 30; sbx_fail "the console did not deploy the stick's set"; }
    grep -q 'reboot: Restarting system' "$1" || sbx_fail "the unit did not reboot after the deploy"
}

# deployed IMG: the set is on the drive image IMG: its data partition last, grown to the end of
# the drive, and holding the source's files.
deployed() {
    local dev data
    dev=$(sbx_attach "$1") || sbx_fail "cannot attach $1"
    sbx_probe "$dev"
    data=$(grown_data_partition "$dev") || sbx_fail "the deploy onto $1 did not lay the drive out as it should"
    sbx_expect_eq "the files deployed onto $1" "$source_files" "$(ntfs_files "$data")"
    partx -d "$dev" 2>/dev/null; losetup -d "$dev"
}

# reads TEXT WANTED: the screen's TEXT holds WANTED, letter case, blanks and tesseract's
# thin-letter and O/0 misreads aside.
reads() { [[ $(folded <<<"$1") == *"$(folded <<<"$2")"* ]]; }
folded() { tr -d '[:space:]' | tr '[:upper:]' '[:lower:]' | tr 'l1!|0' 'iiiio'; }

# --- The set on a stick ------------------------------------------------------------------------
phase "a set on a stick, made from a drive whose data partition is not last"
src=$(sbx_drive source 512M)
sbx_gpt "$src" -n 1:2048:+64M -t 1:ef00 -c 1:EFI -n 2:0:+16M -t 2:0c01 -c 2:Reserved \
    -n 3:0:+300M -t 3:0700 -c 3:Data -n 4:0:+64M -t 4:2700 -c 4:Recovery || sbx_fail "source table"
mkdosfs -F 32 -n EFI "$(sbx_part "$src" 1)" >/dev/null || sbx_fail "mkdosfs"
mkntfs -Q -q -L Data "$(sbx_part "$src" 3)" || sbx_fail "mkntfs"
mkdir -p "$work/fill" && ntfs-3g "$(sbx_part "$src" 3)" "$work/fill" || sbx_fail "ntfs-3g"
mkdir -p "$work/fill/Users/Technician/Documents"
seq 1 100000 > "$work/fill/Users/Technician/Documents/numbers.txt"
head -c 4M /dev/urandom > "$work/fill/Users/Technician/Documents/data.bin"
fusermount -u "$work/fill"
source_files=$(ntfs_files "$(sbx_part "$src" 3)")
stick_with_set "$src" factory
phase_done set

# --- 1. NVMe drive and SD card -----------------------------------------------------------------
phase "NVMe drive and SD card: the set goes onto the NVMe drive, the card stays as it was"
nvme=$work/nvme.img card=$work/card.img
truncate -s 1G "$nvme"
# The card holds what a camera would leave: a DOS table and a FAT32 file system.
truncate -s 256M "$card"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q "$card" >/dev/null || sbx_fail "card table"
mkfs.vfat -F 32 -n CARD --offset 2048 "$card" $(( 256 * 1024 - 1024 )) >/dev/null || sbx_fail "card file system"
card_sum=$(checksum "$card")
unit --disk "nvme:$nvme" --disk "sd:$card" --stick "$stick" --log "$work/card.log" --timeout 540 auto-restore-reboot ||
    { grep -a 'pxe_client' "$work/card.log" | tail -n 30; sbx_fail "the unit did not end by itself after the restore"; }
restored_and_rebooted "$work/card.log"
deployed "$nvme"
sbx_expect_eq "the SD card's checksum after the restore" "$card_sum" "$(checksum "$card")"
phase_done "NVMe drive and SD card"
card_seconds=$(( $(date +%s) - phase_started ))

# --- 2. NVMe and SATA drives, none named ---------------------------------------------------------
phase "NVMe and SATA drives, no system-drive= word: nothing written, the screen names both drives"
nvme=$work/nvme2.img sata=$work/sata.img nvme_serial=NVX4417 sata_serial=SAT2083
truncate -s 1G "$nvme" "$sata"
nvme_sum=$(checksum "$nvme") sata_sum=$(checksum "$sata")
disks=(--disk "nvme:$nvme:$nvme_serial" --disk "sata:$sata:$sata_serial")
unit_start "$work/none.log" "${disks[@]}" --stick "$stick" --timeout 540 auto-restore-reboot
# The console's decision is in its log before its box is on the screen (a restore it went on
# with ends in "Restore Done").
wait_for 420 'No system drive\|Restore Done' || unit_fail "the console did not get to the automatic restore"
# The box wraps its text: its lines are read together.
wait_text 120 "$work/none.ppm" automatic restore stopped >/dev/null ||
    unit_fail "the screen does not say that the automatic restore stopped"
text=$(picture_check text "$work/none.ppm")
echo "$text"
for wanted in "The automatic restore stopped: nothing was written." "No system drive." \
              "QEMU NVMe Ctrl, serial $nvme_serial" "QEMU HARDDISK, serial $sata_serial"; do
    reads "$text" "$wanted" || sbx_fail "the screen does not show \"$wanted\""
done
for wanted in "has no system drive: No system drive. This unit has 2 internal disks" \
              "nvme0n1: QEMU NVMe Ctrl, serial $nvme_serial" ": QEMU HARDDISK, serial $sata_serial"; do
    log_has "$wanted" || unit_fail "the console's log does not say \"$wanted\""
done
sleep 20
kill -0 "$unit_pid" 2>/dev/null || unit_fail "the unit ended after the automatic restore stopped"
! log_has 'reboot: ' || unit_fail "the unit rebooted after the automatic restore stopped"
unit_stop
sbx_expect_eq "the NVMe drive's checksum" "$nvme_sum" "$(checksum "$nvme")"
sbx_expect_eq "the SATA drive's checksum" "$sata_sum" "$(checksum "$sata")"
phase_done "NVMe and SATA drives, none named"
none_seconds=$(( $(date +%s) - phase_started ))

# --- 3. The boot names the NVMe drive --------------------------------------------------------------
phase "the same drives, system-drive=$nvme_serial: only the NVMe drive is deployed"
unit "${disks[@]}" --stick "$stick" --log "$work/named.log" --timeout 540 auto-restore-reboot "system-drive=$nvme_serial" ||
    { grep -a 'pxe_client' "$work/named.log" | tail -n 30; sbx_fail "the unit did not end by itself after the restore"; }
restored_and_rebooted "$work/named.log"
deployed "$nvme"
sbx_expect_eq "the SATA drive's checksum after the restore" "$sata_sum" "$(checksum "$sata")"
phase_done "the NVMe drive named"
named_seconds=$(( $(date +%s) - phase_started ))

echo "PASS: NVMe and SD card $card_seconds s, two drives none named $none_seconds s, the NVMe drive named $named_seconds s"
