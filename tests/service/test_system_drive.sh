#!/bin/bash
# Which disk ahd.sh takes for the system drive, on units described by a sysfs double: eMMC with its
# boot areas and an SD card in the slot, a USB disk, NVMe beside SATA, and the system-drive= word.
set -u
. "$BRENLOW_TESTS/sandbox/lib.sh"
ahd=$BRENLOW_BIN/ahd.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# disk NAME DEVPATH SECTORS [file=value ...]: a block device under DEVPATH (below devices/), its
# files in the folder's device/ unless they start with "./" (the disk's own folder) or "udev:"
# (properties udev recorded for it).
disk() {
    local name=$1 path=$2 sectors=$3 entry key value dir
    dir=$sysfs/devices/$path/block/$name
    mkdir -p "$dir/device" "$sysfs/block" "$udev"
    echo 0 >"$dir/removable"
    echo "$sectors" >"$dir/size"
    echo "$((RANDOM % 250)):$((${#name} + RANDOM))" >"$dir/dev"
    ln -s "../devices/$path/block/$name" "$sysfs/block/$name"
    shift 3
    for entry in "$@"; do
        key=${entry%%=*} value=${entry#*=}
        case "$key" in
            ./*) echo "$value" >"$dir/${key#./}" ;;
            udev:*) echo "E:${key#udev:}=$value" >>"$udev/b$(cat "$dir/dev")" ;;
            *) printf '%s\n' "$value" >"$dir/device/$key" ;;
        esac
    done
}
unit() {
    sysfs=$work/$1/sys udev=$work/$1/udev
    export BRENLOW_SYSFS=$sysfs BRENLOW_UDEV_DATA=$udev BRENLOW_CMDLINE=$work/$1/cmdline BRENLOW_DRIVE_CHOICE=$work/$1/choice
    mkdir -p "$work/$1"
    echo "BOOT_IMAGE=vmlinuz quiet ${2:-}" >"$BRENLOW_CMDLINE"
}
boot_words() { echo "BOOT_IMAGE=vmlinuz $*" >"$BRENLOW_CMDLINE"; }
expect_drive() { sbx_expect_eq "$1" "$2" "$("$ahd" 2>/dev/null)"; }

# An eMMC unit with an SD card that probed first, a USB disk, and every kind of block device
# that is not a disk of the unit.
unit emmc
disk mmcblk0 pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:aaaa 62333952 type=SD name=SD64G serial=0x1234abcd
disk mmcblk1 pci0000:00/0000:00:1c.1/mmc_host/mmc1/mmc1:0001 30535680 type=MMC name=DG4016 serial=0x5e11a7e5
disk mmcblk1boot0 pci0000:00/0000:00:1c.1/mmc_host/mmc1/mmc1:0001 8192 type=MMC
disk mmcblk1boot1 pci0000:00/0000:00:1c.1/mmc_host/mmc1/mmc1:0001 8192 type=MMC
disk mmcblk1rpmb pci0000:00/0000:00:1c.1/mmc_host/mmc1/mmc1:0001 8192 type=MMC
disk sda pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host0/target0:0:0/0:0:0:0 60062500 type=0 model="USB DISK 3.0"
disk sr0 pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0 2097152 type=5
disk loop0 virtual 409600
disk dm-0 virtual 409600
disk zram0 virtual 409600
disk nvme0n1 pci0000:00/0000:00:1d.0/nvme/nvme0 0 model="Empty slot"
expect_drive "eMMC beside an SD card, a USB disk, boot areas, loop, optical, dm, zram" mmcblk1
sbx_expect_eq "the eMMC is the only candidate" "mmcblk1	DG4016, serial 0x5e11a7e5, 15.6 GB" "$("$ahd" --candidates)"
echo 1 >"$sysfs/block/mmcblk1/removable"
expect_drive "a removable disk is no candidate" ""

# NVMe and SATA: nothing is guessed; the reason lists both (SATA's serial from udev, else from
# the unit serial page).
unit two
disk nvme0n1 pci0000:00/0000:00:1d.0/nvme/nvme0 2000409264 model="Samsung SSD 980" serial=S64DNX0R123 ./wwid=eui.0025385b21b0a1c2
disk sda pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0 500118192 type=0 model="Samsung SSD 860" udev:ID_SERIAL_SHORT=S3Z1NB0K555 udev:ID_WWN=0x5002538e40a1b2c3
expect_drive "two internal disks and no word" ""
"$ahd" >/dev/null 2>"$work/why"; sbx_expect_eq "exit status without a system drive" 1 "$?"
sbx_expect_eq "the reason names both" "No system drive. This unit has 2 internal disks and the boot names none of them with system-drive=.
Internal disks:
  nvme0n1: Samsung SSD 980, serial S64DNX0R123, 1.02 TB
  sda: Samsung SSD 860, serial S3Z1NB0K555, 256.1 GB" "$(cat "$work/why")"
sbx_expect_eq "--why says the same" "$(cat "$work/why")" "$("$ahd" --why)"
# The engine finds its drive the same way, and says why it has none.
PATH=$BRENLOW_BIN:$PATH vaultine -s >"$work/engine" 2>&1
grep -qF "  sda: Samsung SSD 860, serial S3Z1NB0K555, 256.1 GB" "$work/engine" || sbx_fail "vaultine -s without a system drive: $(cat "$work/engine")"
for word in S64DNX0R123 s64dnx0r123 nvme0n1 /dev/nvme0n1 eui.0025385b21b0a1c2 0025385b21b0a1c2 '"Samsung SSD 980"' Samsung_SSD_980; do
    boot_words "system-drive=$word quiet"
    expect_drive "system-drive=$word" nvme0n1
done
for word in S3Z1NB0K555 0x5002538e40a1b2c3 5002538e40a1b2c3; do
    boot_words "quiet system-drive=$word"
    expect_drive "system-drive=$word" sda
done
boot_words "system-drive=Samsung"
expect_drive "a word that is only part of a model" ""
rm "$udev"/*
printf '\0\x80\0\x0bS3Z1NB0K555' >"$sysfs/block/sda/device/vpd_pg80"
boot_words "system-drive=S3Z1NB0K555"
expect_drive "a SATA serial from the unit serial page" sda

# The technician's choice holds for this boot; only a candidate can be chosen.
boot_words quiet
"$ahd" --choose mmcblk0 2>/dev/null; sbx_expect_eq "choosing a disk that is not there" 2 "$?"
expect_drive "after a refused choice" ""
"$ahd" --choose /dev/sda || sbx_fail "choosing sda failed"
expect_drive "after the technician chose sda" sda

# A named drive that is missing means none, even with one candidate left; a word matching two
# drives names none of them.
unit replaced
disk sda pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0 250069680 model="New SSD" udev:ID_SERIAL_SHORT=NEW1
expect_drive "the only candidate, no word" sda
boot_words system-drive=OLD1
expect_drive "the named drive was replaced" ""
sbx_expect_eq "the reason says it is missing" "No system drive. The drive the boot names with system-drive=OLD1 is missing: it is none of this unit's internal disks." "$("$ahd" --why | head -n 1)"
disk sdb pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0 250069680 model="New SSD" udev:ID_SERIAL_SHORT=NEW2
boot_words system-drive=New_SSD
expect_drive "a model two drives share" ""
"$ahd" --why | grep -q "matches 2 drives" || sbx_fail "the reason for a word matching two drives: $("$ahd" --why)"
echo "system drive rule: all cases passed"
