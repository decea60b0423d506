# shellcheck shell=bash
# What the virtual-unit tests share: scripts/unit and its QMP socket, and a unit driven through
# its screen, keyboard and mouse. Sourced after the sandbox's lib.sh, with source_dir (the source
# tree) and work (this test's folder in the sandbox) set. Phases with their times (phase,
# phase_done) and waits (wait_until) come from scripts/lib.sh, which the scripts share.
#
# Limits on work inside the unit are sized for an emulated unit on a busy 2-core machine: the
# same step takes several times longer there than on an idle one. A wait ends as soon as the unit
# shows what it waits for, and at once when the unit has ended, so a generous limit costs a
# passing run nothing.

: "${source_dir:?the test sets source_dir}" "${work:?the test sets work}"
# shellcheck source=scripts/lib.sh
. "$source_dir/scripts/lib.sh"

unit() { "$source_dir/scripts/unit" "$@"; }
qmp() { "$source_dir/scripts/qmp" "$work/qmp.sock" "$@"; }

# picture_check MODE PPM ...: checks a picture of the unit's screen (see unit_picture.py).
picture_check() { python3 "$BRENLOW_TESTS/unit/unit_picture.py" "$@"; }

# unit_start LOG ARGS...: boots a unit (scripts/unit with ARGS) in the background, its QMP
# socket at $work/qmp.sock; unit_pid is scripts/unit's process, whose network namespace is the
# unit's network (nsenter -t $unit_pid -n).
unit_log='' unit_pid=''
unit_start() {
    unit_log=$1
    shift
    "$source_dir/scripts/unit" --log "$unit_log" --qmp "$work/qmp.sock" "$@" &
    unit_pid=$!
}
# A unit still running when the test ends is powered off first (QEMU told to quit), so that
# scripts/unit removes what it made before the sandbox ends.
unit_stop() {
    [ -n "$unit_pid" ] && kill -0 "$unit_pid" 2>/dev/null || return 0
    qmp '{"execute":"quit"}' >/dev/null 2>&1 || kill "$unit_pid"
    wait "$unit_pid"
}
# A failure shows the serial log's lines that match unit_log_lines (the console's, by default).
unit_log_lines='pxe_client: '
unit_fail() {
    grep -a "$unit_log_lines" "$unit_log" | grep -v 'server ip' | tail -n 40
    # and what the unit's screen reads, when the unit still runs
    if [ -n "$unit_pid" ] && kill -0 "$unit_pid" 2>/dev/null && screen "$work/failure.ppm" 2>/dev/null; then
        echo "the unit's screen reads:"
        picture_check text "$work/failure.ppm" 2>&1 | sed 's/^/  | /'
    fi
    sbx_fail "$@"
}
# wait_for SECONDS PATTERN: until a line of the unit's serial log matches (fails when the unit ends).
wait_for() {
    wait_until "$1" --while "$unit_pid" log_has "$2"
}
log_has() { grep -aq "$1" "$unit_log" 2>/dev/null; }
screen() { qmp "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$1\"}}" >/dev/null; }
# wait_screen SECONDS PPM MODE [REF...]: until the screen passes picture_check MODE; a dialog
# must differ from the REF pictures (the main window, the dialog before).
wait_screen() {
    local limit=$1 picture=$2 mode=$3
    shift 3
    wait_until "$limit" ${unit_pid:+--while "$unit_pid"} screen_passes "$picture" "$mode" "$@" && return 0
    picture_check "$mode" "$picture" "$@"
    return 1
}
screen_passes() {
    local picture=$1 mode=$2
    shift 2
    screen "$picture" && picture_check "$mode" "$picture" "$@" >/dev/null 2>&1
}
# wait_text SECONDS PPM WORDS...: until the screen reads WORDS (tesseract); prints where they are.
wait_text() {
    local limit=$1 picture=$2
    shift 2
    wait_until "$limit" --every 2 ${unit_pid:+--while "$unit_pid"} screen_reads "$picture" "$@" && return 0
    picture_check find "$picture" "$@"
    return 1
}
screen_reads() {
    local picture=$1
    shift
    screen "$picture" && picture_check find "$picture" "$@" 2>/dev/null
}
# press_row TEXT PPM: clicks the main window's menu button that reads TEXT (picture PPM, read by
# tesseract) until a dialog shows (a click before the session takes pointer input is lost; one
# beside an open dialog changes nothing); the dialog's picture is PPM's name with .dialog.
press_row() {
    local x y
    read -r x y < <(picture_check row "$2" "$1") || return 1
    for _ in 1 2 3 4 5; do
        qmp "click:$x,$y" >/dev/null
        wait_screen 30 "${2%.ppm}.dialog.ppm" dialog "$2" 2>/dev/null && return 0
    done
    return 1
}

# ntfs_files DEV: "md5  path" of every file on the NTFS volume DEV, sorted.
ntfs_files() {
    local mnt="$work/mnt.$$"
    mkdir -p "$mnt"
    ntfs-3g -o ro "$1" "$mnt" || return 1
    (cd "$mnt" && find . -type f ! -path './System Volume Information/*' -print0 | sort -z | xargs -0 md5sum)
    fusermount -u "$mnt"
}

# grown_data_partition DEV: a deploy's drive DEV (probed) has its data partition last and grown to
# the end of the drive; prints that partition's node (the table goes to standard error), or says
# what is wrong on standard error and returns 1.
grown_data_partition() {
    local dev=$1 types data last_usable data_end
    types=$(sfdisk -l -q -o Device,Type "$dev")
    echo "$types" >&2
    echo "$types" | tail -n 1 | grep -q 'Microsoft basic data' || { echo "$dev: the data partition is not last" >&2; return 1; }
    data=$(echo "$types" | tail -n 1 | awk '{ print $1 }')
    last_usable=$(sgdisk -p "$dev" | sed -n 's/.*last usable sector is \([0-9]*\).*/\1/p')
    data_end=$(sgdisk -i "${data##*p}" "$dev" | sed -n 's/^Last sector: \([0-9]*\).*/\1/p')
    if [ -z "$data_end" ] || [ $(( last_usable - data_end )) -ge 4096 ]; then
        echo "$dev: the data partition was not grown to the end (ends at $data_end, the drive at $last_usable)" >&2
        return 1
    fi
    echo "$data"
}

# stick_with_set SOURCE NAME: the engine backs up the drive SOURCE as the set images/NAME.bim
# (its output in $work/backup.log); the set goes onto a new 256 MiB stick, $work/stick.img (a DOS
# table and a FAT32 partition from 1 MiB, made and filled without mounting). Sets stick.
stick_with_set() {
    local source=$1 name=$2
    sbx_ahd "$source"
    mkdir -p "$work/set/images"
    vaultine -b bim "$work/set/images/$name.bim" > "$work/backup.log" 2>&1 ||
        { cat "$work/backup.log"; sbx_fail "the engine's backup of the source failed"; }
    stick=$work/stick.img
    truncate -s 256M "$stick"
    printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q "$stick" >/dev/null || sbx_fail "stick table"
    mkfs.vfat -F 32 -n STICK --offset 2048 "$stick" $(( 256 * 1024 - 1024 )) >/dev/null || sbx_fail "mkfs.vfat"
    MTOOLS_SKIP_CHECK=1 mcopy -i "$stick@@1M" -s "$work/set/images" ::/ || sbx_fail "mcopy"
}

# recovery_set NAME [MIB]: the engine backs up a fresh source drive whose data partition is not
# last (sbx_recovery_drive, MIB random mebibytes in its recovery partition) as the set
# $work/set/NAME.bim, which a deploy reorders; source_files and recovery_md5 then say what a
# deploy of it must write.
recovery_set() {
    local src
    src=$(sbx_drive source 1G)
    sbx_recovery_drive "$src" "${2:-100}" || sbx_fail "could not make the source drive"
    # shellcheck disable=SC2034  # read by the tests that make the set
    source_files=$(ntfs_files "$(sbx_part "$src" 3)")
    # shellcheck disable=SC2034  # as above
    recovery_md5=$(md5sum < "$(sbx_part "$src" 4)")
    sbx_ahd "$src"
    mkdir -p "$work/set"
    vaultine -b bim "$work/set/$1.bim" > "$work/backup.log" 2>&1 || { cat "$work/backup.log"; sbx_fail "backup of the source"; }
}

# boot_marks LOG OUT [SECONDS]: run in the background while a unit boots. Writes into OUT, as
# "NAME TIME" lines (seconds since the epoch), when the unit's serial log LOG appears (power-on:
# scripts/unit makes it then) and when its lines first show the kernel (Linux version), the
# initramfs (Run /init), the root's systemd, X and the console's timer; ends once the console's
# timer is seen or after SECONDS (default 600). The kernel's own lines need loglevel=7 among the
# kernel words (quiet hides them). tests/unit/boot_phases.py makes the boot's phases of them and
# of the servers' logs.
boot_marks() {
    local log=$1 out=$2 limit=$(( $(date +%s) + ${3:-600} )) name
    local -A patterns=([kernel]='Linux version' [init]='Run /init as init process' [root]='systemd\[1\]'
                       [x]='session: X.Org X Server' [console]='pxe_client: Start Timer')
    : > "$out"
    until [ -e "$log" ]; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
    echo "power-on $(date +%s.%N)" >> "$out"
    while [ -n "${patterns[console]:-}" ] && [ "$(date +%s)" -lt "$limit" ]; do
        for name in "${!patterns[@]}"; do
            if grep -aq "${patterns[$name]}" "$log"; then
                echo "$name $(date +%s.%N)" >> "$out"
                unset "patterns[$name]"
            fi
        done
        sleep 0.2
    done
}

# boot_phases MARKS HTTP-LOG TFTP-LOG: the boot's phases (tests/unit/boot_phases.py), printed;
# fails when they cannot be told (no power-on, kernel transfer or console in the logs).
boot_phases() {
    python3 "$BRENLOW_TESTS/unit/boot_phases.py" "$1" --http "$2" --tftp "$3" --folder "${BRENLOW_NETBOOT:-}"
}
