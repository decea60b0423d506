# shellcheck shell=bash
# What the scripts under scripts/ and the virtual-unit tests (tests/unit/unitlib.sh) share:
# progress lines with their times, waits that end on a condition or a limit, and clean-up that
# runs however the script ends. Sourced; it sets no option and no trap until asked to.
#
#   lib_name NAME [START]   the name progress lines carry, and the time they count from (seconds
#                           since the epoch, fractions allowed; default now)
#   say TEXT...             "NAME: [N s] TEXT", N the seconds since START
#   phase TEXT...           "== TEXT", and the start of a phase
#   phase_done NAME         "== NAME: N s", N the seconds since the last phase began
#   wait_until SECONDS [--every S] [--while PID] COMMAND...
#                           runs COMMAND until it succeeds; fails when SECONDS pass first, or as
#                           soon as process PID has ended (nothing it made will come any more)
#   port_open HOST PORT     succeeds when a TCP connection to HOST:PORT is accepted
#   wait_port SECONDS HOST PORT [PID]
#                           until HOST:PORT accepts connections (wait_until with port_open)
#   on_exit COMMAND [ARG...]
#                           runs COMMAND with its arguments when the script ends, whatever the
#                           cause (the last one registered runs first); an interrupt ends the
#                           script with status 130 so that these still run

lib_label=${0##*/}
lib_started=$(date +%s.%N)

lib_name() {
    lib_label=$1
    lib_started=${2:-$(date +%s.%N)}
}

lib_elapsed() {
    awk -v s="$lib_started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.0f", n - s }'
}

say() { echo "$lib_label: [$(lib_elapsed) s] $*"; }

phase_started=0
phase() { phase_started=$(date +%s); echo "== $*"; }
phase_done() { echo "== $1: $(( $(date +%s) - phase_started )) s"; }

wait_until() {
    local limit=$(( $(date +%s) + $1 )) every=1 pid=
    shift
    while [ $# -gt 0 ]; do
        case "$1" in
            --every) every=$2; shift 2 ;;
            --while) pid=$2; shift 2 ;;
            *) break ;;
        esac
    done
    until "$@"; do
        [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || return 1
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep "$every"
    done
}

# bash's own /dev/tcp, given two seconds: on loopback and on a bridge a closed port answers at
# once, so only a host that does not answer at all takes that long.
port_open() {
    # shellcheck disable=SC2016  # $0 and $1 are the inner shell's
    timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$1" "$2" 2>/dev/null
}

wait_port() {
    wait_until "$1" --every 0.1 ${4:+--while "$4"} port_open "$2" "$3"
}

lib_exit_commands=()
on_exit() {
    local command
    printf -v command '%q ' "$@"
    lib_exit_commands=("$command" "${lib_exit_commands[@]}")
    if [ ${#lib_exit_commands[@]} = 1 ]; then
        trap lib_run_exit_commands EXIT
        trap 'exit 130' INT TERM HUP
    fi
}

lib_run_exit_commands() {
    local command
    for command in "${lib_exit_commands[@]}"; do
        eval "$command" || true
    done
}

# unit_boot_folder NETBOOT WWW: a boot folder's view in WWW that a server serves to units: links to
# NETBOOT's files, and folders of their own for the per-unit entries (unit_boot_entries).
unit_boot_folder() {
    local netboot=$1 www=$2 file
    mkdir -p "$www"
    for file in "$netboot"/*; do ln -s "$file" "$www/"; done
    if [ -f "$netboot/pxelinux.cfg/default" ]; then
        rm "$www/pxelinux.cfg" && mkdir "$www/pxelinux.cfg"
        ln -s "$netboot/pxelinux.cfg/default" "$www/pxelinux.cfg/default"
    fi
    if [ -f "$netboot/grub/grub.cfg" ]; then
        rm "$www/grub" && mkdir -p "$www/grub/units"
        for file in "$netboot"/grub/*; do
            [ "${file##*/}" = units ] || ln -s "$file" "$www/grub/"
        done
    fi
}

# unit_boot_entries NETBOOT WWW MAC WORDS: one unit's own kernel words WORDS in each boot
# loader's per-unit entry in the folder view WWW, named after the unit's card MAC.
unit_boot_entries() {
    local netboot=$1 www=$2 mac=$3 words=$4
    if [ -f "$netboot/pxelinux.cfg/default" ]; then
        sed -e "s|^\( *APPEND .*\)$|\1 $words|" -e 's/^TIMEOUT .*/TIMEOUT 10/' "$netboot/pxelinux.cfg/default" \
            > "$www/pxelinux.cfg/01-${mac//:/-}"
    fi
    if [ -f "$netboot/grub/grub.cfg" ]; then
        printf 'set brenlow_words="%s"\nset timeout=1\n' "$words" > "$www/grub/units/$mac.cfg"
    fi
}
