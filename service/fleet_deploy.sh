#!/bin/bash
# fleet_deploy.sh [SERVER]: deploys the image set that a fleet server (scripts/fleet-server) sends
# to every unit at once, over multicast (Debian's udpcast), onto this unit's system drive.
#
# The set arrives as one stream of members, each opened by a header line that names the set, the
# member, its size and its MD5 checksum:
#   brenlow-stream 1 set=SET member=MEMBER size=BYTES md5=HEX
# first the small members (the table copies, the set's record, the listing, SET.sums), then the
# partition images by their number in the set (pieces in order), then
#   brenlow-stream 1 set=SET end members=COUNT
# The small members are written to BRENLOW_FLEET_DIR (default /tmp/fleet) and checked against
# their headers and SET.sums. Each partition image becomes a named pipe there, and the engine's
# deploy (vaultine -d bim) runs on the set as on any other: it checks the table, the set's record
# and the checksums of the table copies against this drive before it writes anything, and reads
# each partition image as it arrives. Each image's checksum is compared when its stream ends,
# before the engine may read its end: a mismatch, a header that is not the one expected, or a
# stream that ends early is a stop request to the engine, and the run fails.
#
# SERVER is the fleet server's address: the kernel word fleet-server=ADDRESS, else the boot's
# server (server_ip.sh). The stream is taken from that sender only.
# Lines starting "fleet: " say what happens; the engine's own lines are passed on, so that the
# console shows them as the engine's progress. Exit status: 0 when the set was deployed and every
# member matched; the engine's status when it failed; 1 for a failure of the stream; the last
# line then says whether anything was written to the drive.
set -uo pipefail

dir=${BRENLOW_FLEET_DIR:-/tmp/fleet}
abort_file=/tmp/abort-vtl            # the engine's stop request
empty_md5=d41d8cd98f00b204e9800998ecf8427e
small_limit=$(( 64 * 1024 * 1024 ))  # no table copy, record, listing or file list is larger
# How long a unit waits for the sender to start, and for the next packet once it has.
start_wait=${BRENLOW_FLEET_START_WAIT:-900}
packet_wait=${BRENLOW_FLEET_PACKET_WAIT:-60}
buffer=${BRENLOW_FLEET_BUFFER:-128M}   # of the stream, in memory

say() { echo "fleet: $*"; }
# The run's last line, which the console shows, kept in a file too.
result_file=/tmp/fleet-deploy.result
last() { say "$*"; echo "fleet: $*" > "$result_file"; }

# ---- where from, and onto what ---------------------------------------------------------------

fleet_server() {
    local word words=()
    [ -n "${1:-}" ] && { echo "$1"; return; }
    read -r -a words < "${BRENLOW_CMDLINE:-/proc/cmdline}" 2>/dev/null || true
    for word in "${words[@]}"; do
        case "$word" in fleet-server=?*) echo "${word#fleet-server=}"; return ;; esac
    done
    server_ip.sh
}

# The card that reaches the server.
card_to() {
    ip -o route get "$1" 2>/dev/null | sed -n 's/.* dev \([^ ]*\).*/\1/p' | head -n 1
}

# ---- the stream ------------------------------------------------------------------------------

# header LINE: sets h_set, h_member, h_size, h_md5 (a member's header) or h_end, h_count (the
# end); returns 1 for anything else.
header() {
    local magic version field
    h_set='' h_member='' h_size='' h_md5='' h_end=no h_count=''
    read -r magic version field <<<"$1" || true
    [ "$magic" = brenlow-stream ] && [ "$version" = 1 ] || return 1
    for field in $field; do
        case "$field" in
            set=*) h_set=${field#set=} ;;
            member=*) h_member=${field#member=} ;;
            size=*) h_size=${field#size=} ;;
            md5=*) h_md5=${field#md5=} ;;
            members=*) h_count=${field#members=} ;;
            end) h_end=yes ;;
            *) return 1 ;;
        esac
    done
    [[ $h_set =~ ^[A-Za-z0-9._+-]+$ ]] || return 1
    if [ $h_end = yes ]; then
        [[ $h_count =~ ^[0-9]+$ ]]
        return
    fi
    # A member of the set, a plain name in its folder.
    [[ $h_member == "$h_set" || $h_member == "$h_set".* ]] && [[ $h_member =~ ^[A-Za-z0-9._+-]+$ ]] &&
        [[ $h_size =~ ^[0-9]{1,15}$ ]] && [[ $h_md5 =~ ^[0-9a-f]{32}$ ]]
}

is_image() { [[ ${1#"$set"} =~ ^\.p[0-9]+(\.[0-9]{3,})?$ ]]; }

# take SIZE OUT: exactly SIZE bytes of the stream into OUT (a file, or /dev/fd/N), and prints
# their MD5; returns 1 when fewer came.
take() {
    local size=$1 out=$2 digest copied
    digest=$({ dd bs=1M iflag=fullblock,count_bytes count="$size" 2>"$dir/.dd" | tee "$out" | md5sum; } | cut -d' ' -f1)
    copied=$(sed -n 's/^\([0-9]*\) bytes.*/\1/p' "$dir/.dd" | tail -n 1)
    echo "$digest"
    [ "${copied:-0}" = "$size" ]
}

# refuse WHY: the stream's failure, recorded for the run's last line; the engine is asked to stop
# (it looks between partitions and at its end) before the image it reads ends.
refuse() {
    echo "$*" > "$dir/.verdict"
    touch "$abort_file"
    exit 1
}

# The partition images SET.sums lists, in the order they are sent: by partition number, pieces
# in order. "DIGEST NAME" per line.
images_in_order() {
    sed -n 's/^\([0-9a-f]\{32\}\) : \(.*\)$/\1 \2/p' "$dir/$set.sums" |
        while read -r digest name; do
            is_image "$name" || continue
            local rest=${name#"$set".p} k piece=0
            k=${rest%%.*}
            [ "$rest" = "$k" ] || piece=${rest#*.}
            printf '%d %d %s %s\n' "$k" "$((10#$piece))" "$digest" "$name"
        done | sort -n -k1,1 -k2,2 | cut -d' ' -f3-
}

# The sums list's digest of a member, empty when it lists none.
listed_md5() { sed -n "s/^\([0-9a-f]\{32\}\) : $(printf '%s' "$1" | sed 's/[.]/\\./g')\$/\1/p" "$dir/$set.sums" | head -n 1; }

# receive_stream: reads the stream on standard input (see above).
receive_stream() {
    local line digest count=0 name expected fd
    set=''
    # The small members, up to the first partition image.
    while IFS= read -r line; do
        header "$line" || refuse "a stream opened with no member's header (\"${line:0:80}\")"
        [ -z "$set" ] && { set=$h_set; echo "$set" > "$dir/.set"; sender_check; }
        [ "$h_set" = "$set" ] || refuse "a stream of the set $h_set came within the set $set"
        [ $h_end = no ] || refuse "the set $set ended before its partition images"
        is_image "$h_member" && break
        [ "$h_size" -le $small_limit ] || refuse "$h_member is $h_size bytes, too large for a table, record or listing"
        [ ! -e "$dir/$h_member" ] || refuse "$h_member came twice"
        digest=$(take "$h_size" "$dir/$h_member") || refuse "the stream ended within $h_member"
        [ "$digest" = "$h_md5" ] || refuse "$h_member arrived with the checksum $digest, its header says $h_md5"
        count=$(( count + 1 ))
    done
    [ -n "$set" ] || refuse "no stream came"
    [ -n "$line" ] || refuse "the set $set ended before its partition images"
    [ -s "$dir/$set" ] || refuse "the set's table copy $set did not come before its partition images"
    [ -s "$dir/$set.sums" ] || refuse "the set's checksum list $set.sums did not come before its partition images"
    # Every small member the list covers must be the one it lists (the engine checks them too).
    for name in $(cd "$dir" && ls -A); do
        [[ $name == .* ]] && continue
        digest=$(listed_md5 "$name")
        [ -z "$digest" ] || [ "$digest" = "$(md5sum < "$dir/$name" | cut -d' ' -f1)" ] ||
            refuse "$name does not match $set.sums"
    done
    # The partition images: a pipe each, read by the engine as it arrives; an empty one is a file.
    images_in_order > "$dir/.images"
    [ -s "$dir/.images" ] || refuse "$set.sums lists no partition image"
    while read -r digest name; do
        if [ "$digest" = $empty_md5 ]; then : > "$dir/$name"; else mkfifo "$dir/$name"; fi
    done < "$dir/.images"
    touch "$dir/.ready"

    # The list on a descriptor of its own: standard input is the stream.
    while read -r -u 3 digest expected; do
        [ -n "$line" ] || IFS= read -r line || refuse "the stream ended before $expected"
        if ! header "$line" || [ "$h_end" = yes ] || [ "$h_set" != "$set" ]; then
            refuse "the stream that came in place of $expected is not one of the set $set (\"${line:0:80}\")"
        fi
        [ "$h_member" = "$expected" ] || refuse "the stream of $h_member came where $expected was expected"
        [ "$h_md5" = "$digest" ] || refuse "the header of $expected says the checksum $h_md5, $set.sums says $digest"
        line=''
        if [ "$digest" = $empty_md5 ]; then
            [ "$h_size" = 0 ] || refuse "$expected is listed empty, its header says $h_size bytes"
        else
            say "receiving $expected ($h_size bytes)"
            # Held open until the checksum is known: the engine sees the image's end only then.
            exec {fd}>"$dir/$expected"
            digest=$(take "$h_size" "/dev/fd/$fd") || { exec {fd}>&-; refuse "the stream ended within $expected"; }
            if [ "$digest" != "$h_md5" ]; then
                echo "$expected arrived with the checksum $digest, the set's is $h_md5" > "$dir/.verdict"
                touch "$abort_file"
                exec {fd}>&-
                exit 1
            fi
            exec {fd}>&-
            say "$expected arrived whole (md5 $digest)"
        fi
        count=$(( count + 1 ))
    done 3< "$dir/.images"
    if ! IFS= read -r line || ! header "$line" || [ "$h_end" != yes ] || [ "$h_count" != "$count" ]; then
        say "note: the stream's end line is missing or counts otherwise; every member arrived whole"
    fi
    echo "ok" > "$dir/.verdict"
}

# sender_check: the stream must come from the named server (udp-receiver names the sender it
# joined once the first data arrives).
sender_check() {
    local joined
    joined=$(sed -n 's/.*Connected as #[0-9]* to \([0-9.]*\).*/\1/p' "$dir/.udp.log" | head -n 1)
    [ "$joined" = "$server" ] || refuse "the stream came from ${joined:-an unknown sender}, not from the fleet server $server"
}

# release_pipes: opens and closes every image pipe left (read and write, so the open never waits):
# an engine waiting to open one goes on and reads its end at once.
release_pipes() {
    local pipe fd
    for pipe in "$dir"/*; do
        [ -p "$pipe" ] || continue
        exec {fd}<>"$pipe" && exec {fd}>&-
    done
}

# ---- the run ---------------------------------------------------------------------------------

main() {
    server=$(fleet_server "${1:-}")
    [ -n "$server" ] || { last "FAILED: no fleet server (the kernel word fleet-server=ADDRESS names it); nothing was written"; exit 1; }
    drive=$(ahd.sh)
    if [ -z "$drive" ]; then
        last "FAILED: no system drive: $(ahd.sh --why); nothing was written"
        exit 1
    fi
    card=$(card_to "$server")
    [ -n "$card" ] || { last "FAILED: no card reaches the fleet server $server; nothing was written"; exit 1; }
    if ! rm -rf "$dir" || ! mkdir -p "$dir"; then
        last "FAILED: cannot make $dir; nothing was written"
        exit 1
    fi
    rm -f "$abort_file" "$result_file"
    say "waiting for the set from $server on $card, for $drive"

    # udp-receiver's own messages (the sender it joined, its progress) go to .udp.log. The
    # stream passes a buffer in memory: while the engine proves the set and readies the drive (or
    # moves from one partition to the next) nothing reads, and a receiver that stopped taking
    # packets that long would stop answering the sender, which drops it.
    ( udp-receiver --nokbd --interface "$card" --mcast-rdv-address 224.0.0.1 \
          --start-timeout "$start_wait" --receive-timeout "$packet_wait" 2>"$dir/.udp.log" |
          mbuffer -q -m "$buffer" 2>"$dir/.mbuffer.log" | receive_stream ) &
    receiver=$!
    until [ -e "$dir/.ready" ] || ! kill -0 $receiver 2>/dev/null; do sleep 0.2; done
    if [ ! -e "$dir/.ready" ]; then
        wait $receiver
        last "FAILED: $(cat "$dir/.verdict" 2>/dev/null || tail -n 1 "$dir/.udp.log"); nothing was written to $drive"
        exit 1
    fi
    set=$(cat "$dir/.set")
    say "the set $set: table, record and checksum list arrived; the engine deploys it onto $drive as its partition images arrive"

    # IMAGE_STREAMS=1: the engine takes the pipes for streams (it must not read them ahead).
    { IMAGE_STREAMS=1 vaultine -d bim "$dir/$set"; echo $? > "$dir/.engine.status"; } | tee "$dir/.engine.log" &
    local engine_job=$!
    # Once the receiver has ended, an image it will not send must not keep the engine waiting:
    # each pipe left gets a writer for a moment, so that the engine reads its end (and fails).
    while kill -0 $engine_job 2>/dev/null; do
        kill -0 $receiver 2>/dev/null || release_pipes
        sleep 0.5
    done
    wait $engine_job
    engine=$(cat "$dir/.engine.status" 2>/dev/null || echo 1)
    # The receiver has nothing left once the engine has read the last image; one that waits on
    # an image the engine will not read is ended.
    local waited=0
    while kill -0 $receiver 2>/dev/null && [ $waited -lt 20 ]; do sleep 0.5; waited=$(( waited + 1 )); done
    pkill -P $receiver 2>/dev/null
    kill $receiver 2>/dev/null
    wait $receiver 2>/dev/null
    pkill -x udp-receiver 2>/dev/null
    rm -f "$abort_file"

    verdict=$(cat "$dir/.verdict" 2>/dev/null)
    if [ "$engine" = 0 ] && [ "$verdict" = ok ]; then
        last "the set $set is deployed onto $drive, every member as the set lists it"
        rm -rf "$dir"
        exit 0
    fi
    # The receiver's reason when it has one; else the engine's failure, or a stream that never ended.
    if [ -z "$verdict" ] || [ "$verdict" = ok ]; then
        if [ "$engine" != 0 ]; then verdict="the engine's deploy failed (status $engine)"; else verdict="the stream did not end"; fi
    fi
    if grep -q "Nothing was written to" "$dir/.engine.log"; then
        last "FAILED: $verdict; nothing was written to $drive"
    else
        last "FAILED: $verdict; $drive is partly written: deploy the set again before the unit is used"
    fi
    [ "$engine" != 0 ] && exit "$engine"
    exit 1
}

main "$@"
