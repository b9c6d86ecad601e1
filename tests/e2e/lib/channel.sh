# Channels in /dev/shm: the scenario's own, who holds one, and the tools that
# write to and read from one.
#
# Every scenario gets a channel of its own (CHANNEL), so that scenarios can run
# side by side and none of them meets a viewer that somebody else started.
# A channel name of "" means: give the programs no --channel option, so that
# they use the default, RozarEver (see use_default_channel).

readonly DEFAULT_CHANNEL=RozarEver

# Channels this scenario named, for the cleanup, as "name inode-before".
CHANNELS_USED=()

# channel_file NAME: the file of the shared-memory section.
channel_file() { echo "/dev/shm/${1:-$DEFAULT_CHANNEL}"; }

# capture_folder NAME: where the viewer on channel NAME keeps its captures
# (XDG_STATE_HOME set by the scenario): the state folder for the default
# channel, a folder of its own for any other.
capture_folder() {
    if [ -z "$1" ] || [ "$1" = "$DEFAULT_CHANNEL" ]; then
        echo "$XDG_STATE_HOME/tellarc"
    else
        echo "$XDG_STATE_HOME/tellarc/channels/$1"
    fi
}

# channel_words NAME: CHANNEL_WORDS gets the command-line words that pick
# the channel NAME: none for "".
channel_words() {
    CHANNEL_WORDS=()
    [ -z "$1" ] || CHANNEL_WORDS=(--channel "$1")
}

# new_channel VAR WHAT: sets VAR to a channel name nobody uses, made of the
# scenario's name, WHAT and this process, and notes it for the cleanup.
new_channel() {
    local name=tellarc-e2e.$SCENARIO.$2.$BASHPID
    # A name left behind by an earlier run whose process had the same number
    # is not taken over: it may still be in use.
    while [ -e "$(channel_file "$name")" ]; do name=$name.$RANDOM; done
    CHANNELS_USED+=("$name -")
    printf -v "$1" '%s' "$name"
}

# Succeeds when some live process has the channel NAME open: every user of
# the section holds a lock on it as long as it is attached.
channel_in_use() {
    local file ino
    file=$(channel_file "$1")
    [ -e "$file" ] || return 1
    ino=$(stat -c %i "$file" 2>/dev/null) || return 1
    awk -v ino="$ino" '{ for (i = 1; i <= NF; i++) if ($i ~ (":" ino "$")) f = 1 } END { exit !f }' \
        /proc/locks
}
channel_exists() { [ -e "$(channel_file "$1")" ]; }
channel_gone() { ! channel_exists "$1"; }

# use_default_channel: the scenario runs its programs without --channel. The
# default name is shared with whatever else runs on this machine, so a
# channel that another user or a process this test did not start holds
# skips the scenario (77) instead of disturbing it; CTest keeps the
# scenarios that call this apart with a RESOURCE_LOCK.
use_default_channel() {
    CHANNEL=
    local file
    file=$(channel_file "")
    if [ -e "$file" ]; then
        if [ ! -O "$file" ]; then
            say "SKIP [$SCENARIO]: $file belongs to another user; not touching it"
            exit 77
        fi
        if channel_in_use ""; then
            say "SKIP [$SCENARIO]: $file is in use by a process this test did not start" \
                "(another viewer or producer); not disturbing it"
            exit 77
        fi
    fi
    CHANNELS_USED+=("$DEFAULT_CHANNEL $(stat -c %i "$file" 2>/dev/null || echo -)")
}

# remove_channels_left: a channel goes when this scenario made it and nobody
# holds it now (a viewer that had to be killed leaves its section behind).
remove_channels_left() {
    local entry name before file
    for entry in "${CHANNELS_USED[@]}"; do
        name=${entry% *} before=${entry##* }
        file=$(channel_file "$name")
        if [ -e "$file" ] && [ -O "$file" ] && ! channel_in_use "$name" &&
            [ "$(stat -c %i "$file" 2>/dev/null)" != "$before" ]; then
            rm -f "$file"
        fi
    done
}

# ring_positions CHANNEL: the write and read positions of ring B, which
# senders write in turn (header B at 400, the positions at +12).
ring_positions() { od -An -t d4 -j 412 -N 8 "$(channel_file "$1")" 2>/dev/null; }
ring_write_position() { local write; read -r write _ < <(ring_positions "$1"); echo "$write"; }

# all_taken CHANNEL [BEFORE]: the viewer has read all that senders wrote
# into CHANNEL: the positions are equal, and not at BEFORE (the write
# position before the sending; default 0, a ring nobody wrote). A sender
# ends once it has written, not once the viewer has read.
all_taken() {
    local write read
    read -r write read < <(ring_positions "$1")
    [ -n "$read" ] && [ "$write" = "$read" ] && [ "$write" != "${2:-0}" ]
}

# send FILE [CHANNEL]: hands the file to the viewer on CHANNEL (default: the
# scenario's) with the installed tellarc-send.
send() {
    local rc=0 channel=${2-$CHANNEL}
    channel_words "$channel"
    timeout 60 "$PREFIX/bin/tellarc-send" "${CHANNEL_WORDS[@]}" --wait 15 <"$1" \
        >>"$S/send.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] ||
        fatal "tellarc-send to channel '${channel:-$DEFAULT_CHANNEL}' ended with status $rc;" \
            "its output:$(echo; show "$S/send.log")"
}

# start_cat CHANNEL OUTPUT: a reader without a window on CHANNEL, its output
# in the file OUTPUT; CAT_PID is its process. It counts as attached once the
# channel's section is there and locked.
start_cat() {
    channel_words "$1"
    "$PREFIX/bin/tellarc-cat" "${CHANNEL_WORDS[@]}" >"$2" 2>"$2.err" &
    CAT_PID=$!
    HELPER_PIDS+=("$CAT_PID")
    wait_until 15 channel_in_use "$1" ||
        fatal "tellarc-cat did not attach to channel '$1' within 15 s:$(echo; show "$2.err")"
}

# stop_cat PID: SIGTERM makes tellarc-cat write out what it has and leave;
# its status must be 0.
stop_cat() {
    local rc=0
    kill -TERM "$1" 2>/dev/null
    wait "$1" || rc=$?
    helper_reaped "$1"
    [ "$rc" -eq 0 ] || check_failed "tellarc-cat ended with status $rc after SIGTERM"
}
