#!/bin/bash
# Finds the unit's system drive: the internal disk that every drive job (backup, clone, restore,
# deploy, wipe, firmware install) works on.
#
# usage: ahd.sh                 the system drive's kernel name (sda, nvme0n1, mmcblk0), without
#                               /dev/; when the unit has none: nothing on standard output, the
#                               reason and the candidates on standard error, exit status 1
#        ahd.sh --candidates    the unit's internal disks, one a line: NAME, a tab, and the drive
#                               as a technician reads it ("MODEL, serial SERIAL, SIZE")
#        ahd.sh --why           the reason the unit has no system drive, with the candidates;
#                               nothing when it has one
#        ahd.sh --choose NAME   the technician's choice among the candidates, for this boot
#
# Candidates are the unit's internal disks: not on USB, not removable, not an SD card (an MMC
# device whose type is not "MMC"), not an eMMC boot or RPMB area, not a loop, RAM, optical,
# device-mapper, RAID or network block device, and with a size. The system drive is, in order:
#   1. the candidate the kernel word system-drive=VALUE names: VALUE is a kernel name, serial,
#      WWN or model as sysfs and udev give them (a model's blanks may be written as "_"), and
#      must match exactly one candidate;
#   2. the candidate the technician chose in the console during this boot (--choose);
#   3. when no system-drive= word is given, the only candidate.
# Otherwise there is none: a named drive that is missing means none, even when one candidate is
# left, and with several candidates nothing is guessed.
#
# Where it looks (tests replace them): BRENLOW_SYSFS (/sys), BRENLOW_UDEV_DATA (/run/udev/data),
# BRENLOW_CMDLINE (/proc/cmdline), BRENLOW_DRIVE_CHOICE (/run/brenlow/system-drive).
set -u
sysfs=${BRENLOW_SYSFS:-/sys}
udev=${BRENLOW_UDEV_DATA:-/run/udev/data}
cmdline=${BRENLOW_CMDLINE:-/proc/cmdline}
choice_file=${BRENLOW_DRIVE_CHOICE:-/run/brenlow/system-drive}

# The first line of a sysfs file, NULs and the blanks around it removed.
first_line() {
    [ -r "$1" ] || return 0
    head -n 1 "$1" 2>/dev/null | tr -d '\0' | tr '\t' ' ' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//'
}

# A property udev recorded for the block device of a sysfs folder (E:KEY=value).
udev_value() {
    local number
    number=$(first_line "$1/dev")
    [ -n "$number" ] && [ -r "$udev/b$number" ] || return 0
    sed -n "s/^E:$2=//p" "$udev/b$number" | head -n 1
}

is_candidate() {
    local sys=$1 name=${1##*/} sectors type
    case "$name" in
        loop*|ram*|zram*|sr*|dm-*|md*|fd*|nbd*|mmcblk*boot*|mmcblk*rpmb) return 1 ;;
    esac
    [ "$(first_line "$sys/removable")" = 0 ] || return 1
    sectors=$(first_line "$sys/size")
    [[ $sectors =~ ^[0-9]+$ ]] && [ "$sectors" -gt 0 ] || return 1
    case "$(readlink -f "$sys")/" in */usb[0-9]*/*) return 1 ;; esac
    case "$(readlink -f "$sys/device" 2>/dev/null)/" in */usb[0-9]*/*) return 1 ;; esac
    # The MMC driver calls an SD card not removable; only eMMC (type MMC) is built in.
    if [ -d "$sys/device" ] && [ -e "$sys/device/type" ]; then
        type=$(first_line "$sys/device/type")
        case "$name" in mmcblk*) [ "$type" = MMC ] || return 1 ;; esac
        # SCSI peripheral type 5: an optical drive under another name.
        [ "$type" != 5 ] || return 1
    fi
    return 0
}

serial_of() {
    local value
    value=$(udev_value "$1" ID_SERIAL_SHORT)
    [ -n "$value" ] || value=$(first_line "$1/device/serial")
    if [ -z "$value" ] && [ -r "$1/device/vpd_pg80" ]; then
        # The unit serial number page: four bytes of header, then the text.
        value=$(tail -c +5 "$1/device/vpd_pg80" | tr -d '\0' | tr '\t\n' '  ' | sed 's/^ *//; s/ *$//')
    fi
    printf '%s' "$value"
}

wwn_of() {
    local value
    value=$(udev_value "$1" ID_WWN)
    [ -n "$value" ] || value=$(first_line "$1/wwid")
    [ -n "$value" ] || value=$(first_line "$1/device/wwid")
    printf '%s' "$value"
}

model_of() {
    local value
    value=$(first_line "$1/device/model")
    [ -n "$value" ] || value=$(first_line "$1/device/name")
    [ -n "$value" ] || value=$(udev_value "$1" ID_MODEL | tr '_' ' ')
    printf '%s' "$value"
}

# "MODEL, serial SERIAL, SIZE": how the console and the messages show a drive.
describe() {
    local model serial bytes
    model=$(model_of "$1")
    serial=$(serial_of "$1")
    bytes=$(( $(first_line "$1/size") * 512 ))
    printf '%s, %s, ' "${model:-unknown model}" "${serial:+serial }${serial:-no serial}"
    awk -v b="$bytes" 'BEGIN { if (b >= 1e12) printf "%.2f TB", b / 1e12; else if (b >= 1e9) printf "%.1f GB", b / 1e9; else printf "%.0f MB", b / 1e6 }'
}

candidates=()
for sys in "$sysfs"/block/*; do
    [ -e "$sys" ] && is_candidate "$sys" && candidates+=("${sys##*/}")
done

# Whether a candidate is what VALUE names (compared without regard to case).
names() {
    local sys=$sysfs/block/$1 value=${2,,} model wwn
    value=${value#/dev/}
    model=$(model_of "$sys")
    wwn=$(wwn_of "$sys")
    wwn=${wwn,,}
    local forms=("${1,,}" "$(serial_of "$sys" | tr '[:upper:]' '[:lower:]')" "${model,,}" "$(tr ' ' '_' <<<"${model,,}")")
    if [ -n "$wwn" ]; then
        forms+=("$wwn" "${wwn#0x}")
        case "$wwn" in eui.*|naa.*|t10.*|nvme.*) forms+=("${wwn#*.}") ;; esac
    fi
    local form
    for form in "${forms[@]}"; do
        [ -n "$form" ] && [ "$form" = "$value" ] && return 0
    done
    return 1
}

# The value of the last system-drive= word of the boot (the kernel's rule), quotes removed.
word=
word_given=false
if [ -r "$cmdline" ]; then
    last=$(grep -oE '(^|[[:space:]])"?system-drive=("[^"]*"|[^[:space:]]*)' "$cmdline" | tail -n 1)
    if [ -n "$last" ]; then
        word_given=true
        word=$(sed -E 's/^[[:space:]]*"?system-drive=//; s/"//g' <<<"$last")
    fi
fi

list_candidates() {
    local name
    for name in "${candidates[@]}"; do
        printf '%s\t%s\n' "$name" "$(describe "$sysfs/block/$name")"
    done
}

# Sets drive, or leaves it empty and sets why.
drive=
why=
decide() {
    local name matches=()
    if $word_given && [ -n "$word" ]; then
        for name in "${candidates[@]}"; do
            names "$name" "$word" && matches+=("$name")
        done
        if [ ${#matches[@]} = 1 ]; then
            drive=${matches[0]}
            return
        fi
    fi
    if [ -s "$choice_file" ]; then
        local chosen
        chosen=$(first_line "$choice_file")
        for name in "${candidates[@]}"; do
            if [ "$name" = "$chosen" ]; then
                drive=$name
                return
            fi
        done
    fi
    if $word_given; then
        if [ ${#matches[@]} -gt 1 ]; then
            why="The boot's system-drive=$word matches ${#matches[@]} drives of this unit."
        else
            why="The drive the boot names with system-drive=$word is missing: it is none of this unit's internal disks."
        fi
    elif [ ${#candidates[@]} = 1 ]; then
        drive=${candidates[0]}
        return
    elif [ ${#candidates[@]} = 0 ]; then
        why="This unit has no internal disk."
        return
    else
        why="This unit has ${#candidates[@]} internal disks and the boot names none of them with system-drive=."
    fi
}
explain() {
    printf 'No system drive. %s\n' "$why"
    [ ${#candidates[@]} = 0 ] || { echo "Internal disks:"; list_candidates | sed 's/^/  /; s/\t/: /'; }
}

case "${1:-}" in
    --help|-h)
        sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 0 ;;
    --candidates)
        list_candidates
        exit 0 ;;
    --why)
        decide
        [ -n "$drive" ] || explain
        exit 0 ;;
    --choose)
        name=${2:-}
        name=${name#/dev/}
        for candidate in "${candidates[@]}"; do
            if [ "$candidate" = "$name" ]; then
                mkdir -p "$(dirname "$choice_file")" && printf '%s\n' "$name" >"$choice_file" && exit 0
                echo "ahd.sh: could not record the choice in $choice_file" >&2
                exit 1
            fi
        done
        echo "ahd.sh: '$name' is not an internal disk of this unit" >&2
        exit 2 ;;
    "") ;;
    *)
        echo "ahd.sh: unknown option $1 (see --help)" >&2
        exit 2 ;;
esac

decide
if [ -z "$drive" ]; then
    explain >&2
    exit 1
fi
echo "$drive"
