# shellcheck shell=bash
# Sourced (by name, from PATH) by the scripts that write the system drive: one drive job at a time
# across processes, as the consoles and the engine keep it. drive_lock takes the exclusive lock on
# /var/lock/brenlow-drive.lock and writes this script's pid into it; the descriptor stays open, and
# the lock held, until the script ends. A script started by the lock's holder (a console's drive
# job) works under that lock. Returns 1 when another process holds it, drive_lock_holder then
# naming it ("pid N (NAME)").
drive_lock() {
    local file=/var/lock/brenlow-drive.lock holder up
    drive_lock_holder=
    mkdir -p "${file%/*}"
    exec {drive_lock_fd}<>"$file" || return 1
    if flock -n "$drive_lock_fd"; then
        # shellcheck disable=SC2094  # truncated, then written, through our own locked descriptor
        holder=$BASHPID
        { truncate -s 0 "$file" && echo "$holder" >"$file"; } || return 1
        return 0
    fi
    holder=$(head -c 32 "$file" 2>/dev/null | tr -dc '0-9')
    exec {drive_lock_fd}<&-
    # The holder may be an ancestor: its drive job started us. ($PPID would be the parent of the
    # script's first shell, also in a subshell that outlived it.)
    up=$BASHPID
    up=$(sed 's/.*) //' "/proc/$up/stat" | cut -d' ' -f2)
    while [ -n "$up" ] && [ "$up" -gt 0 ] 2>/dev/null; do
        [ "$up" = "$holder" ] && return 0
        up=$(sed 's/.*) //' "/proc/$up/stat" 2>/dev/null | cut -d' ' -f2)
    done
    # shellcheck disable=SC2034  # read by the scripts that source this one
    drive_lock_holder="pid ${holder:-?} ($(cat "/proc/$holder/comm" 2>/dev/null))"
    return 1
}
