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
