#!/usr/bin/env bash
# A viewer ended with SIGTERM, SIGINT or SIGHUP asks nobody: it keeps a
# modified document as a recovery file under $XDG_STATE_HOME/tellarc (its
# path on standard error), exits with status 0, and as the channel's last user
# removes the name. The next start names the file once and does not open it.
#   terminate.sh TELLARC TELLARC_SEND SIGNAL STATE
# STATE: plain (nothing received), modified (text received, so unsaved),
# truncated (text received, the section truncated by another process, the
# channel taken again and more text received: all of it must be kept), or
# early (20 starts, each signalled at a different moment of start-up: none
# may leave the name behind).
# Every viewer runs on a channel of its own, so nothing else is disturbed and
# this may run beside other tests.
set -uo pipefail
viewer=$1
sender=$2
sig=$3
state=$4
channel=tellarc-e2e.terminate-$sig-$state.$$
while [ -e "/dev/shm/$channel" ]; do channel=$channel.$RANDOM; done
shm=/dev/shm/$channel
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
export QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR"
recovery=$XDG_STATE_HOME/tellarc
pid=
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$work"
    # Left only by a viewer that had to be killed.
    rm -f "$shm"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/err" ] && sed 's/^/  | /' "$work/err"
    exit 1
}

# wait_for SECONDS COMMAND...: polls; a slow machine only makes it slower.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}
# The handler is in place once the kernel lists the signal as caught; a
# signal that comes before that would end the process the default way.
catches() {
    local mask bit
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
    [ -n "$mask" ] || return 1
    bit=$(kill -l "$sig")
    (( (16#$mask >> (bit - 1)) & 1 ))
}
attached() { [ -e "$shm" ] && catches; }
# Ring B's write and read positions (header B at 400, positions at +12):
# equal and not zero once the viewer has taken what the producer wrote.
all_read() {
    local positions=()
    read -ra positions < <(od -An -t d4 -j 412 -N 8 "$shm" 2>/dev/null)
    [ "${#positions[@]}" -eq 2 ] && [ "${positions[0]}" -gt 0 ] &&
        [ "${positions[0]}" -eq "${positions[1]}" ]
}

start_viewer() {
    "$viewer" --channel "$channel" 2>"$work/err" &
    pid=$!
    wait_for 30 attached ||
        fail "within 30 s the viewer did not attach to $shm and catch SIG$sig" \
            "(section: $([ -e "$shm" ] && echo yes || echo no))"
}
# end_viewer SIGNAL: signals the viewer and checks that it ended well.
end_viewer() {
    kill "-$1" "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || fail "exit status $status after SIG$1"
    [ ! -e "$shm" ] || fail "$shm is still there after SIG$1"
}

# appears_or_ends SECONDS: busy-waits (no sleep, so no moment is skipped)
# until the section exists or the viewer ended.
appears_or_ends() {
    local end=$((SECONDS + $1))
    until [ -e "$shm" ]; do
        [ -d "/proc/$pid" ] && [ "$SECONDS" -lt "$end" ] || return 1
    done
}

if [ "$state" = early ]; then
    # Start-up takes a few tenths of a second. Half the signals land at fixed
    # moments all over it; the other half the instant the section appears,
    # the moment a handler installed only after attaching would miss.
    for i in $(seq 0 19); do
        "$viewer" --channel "$channel" 2>"$work/err" &
        pid=$!
        if [ $((i % 2)) -eq 0 ]; then
            when="after $((i * 15)) ms"
            sleep "$(printf '0.%03d' $((i * 15)))"
        else
            when="as the section appeared"
            appears_or_ends 30 || when="(the section never appeared)"
        fi
        kill "-$sig" "$pid" 2>/dev/null
        wait "$pid"
        pid=
        [ ! -e "$shm" ] || fail "run $i, signalled $when, left $shm behind"
    done
    echo "ok: 20 viewers signalled while starting left no channel name"
    exit 0
fi

# send_text TEXT: hands TEXT to the viewer and waits until it has read it.
send_text() {
    printf '%s\n' "$1" | "$sender" --channel "$channel" --wait 10 ||
        fail "tellarc-send could not hand the text over"
    wait_for 10 all_read || fail "the viewer did not read what was sent"
}

text="Kept although SIG$sig ended the viewer $$"
start_viewer
case $state in
    modified) send_text "$text" ;;
    truncated)
        send_text "Received before the section was truncated $$"
        truncate -s 0 "$shm" || fail "could not truncate $shm"
        # The viewer lets the lost section go and, as its last user, makes
        # a new one within a few seconds.
        wait_for 10 test -s "$shm" ||
            fail "the viewer did not attach again (running: $([ -d /proc/$pid ] && echo yes || echo no))"
        send_text "$text"
        ;;
esac
end_viewer "$sig"

kept=$(sed -n 's/^tellarc: unsaved text kept in //p' "$work/err")
if [ "$state" = plain ]; then
    [ -z "$kept" ] || fail "an unmodified document was kept in $kept"
    [ -z "$(ls -A "$recovery" 2>/dev/null)" ] || fail "$recovery is not empty: $(ls "$recovery")"
else
    [ -n "$kept" ] || fail "no recovery file was named on standard error"
    case $kept in "$recovery"/recovery-*.rtf) ;; *) fail "$kept is not in $recovery" ;; esac
    [ -f "$kept" ] || fail "$kept does not exist"
    grep -qF "$text" "$kept" || fail "$kept does not hold the text: $(head -c 600 "$kept")"
    [ "$state" != truncated ] || grep -qF "before the section was truncated $$" "$kept" ||
        fail "$kept lost what came before the truncation: $(head -c 600 "$kept")"
    [ "$(stat -c %a "$kept")" = 600 ] || fail "$kept may be read by others: $(stat -c %a "$kept")"
fi

# The next start names the file, once, and opens nothing by itself.
start_viewer
if [ "$state" != plain ]; then
    seen=${kept%.rtf}-seen.rtf
    wait_for 10 grep -qF "$seen" "$work/err" || fail "the next start did not name $seen"
    [ -f "$seen" ] && [ ! -e "$kept" ] || fail "$kept was not renamed to $seen"
fi
end_viewer TERM
grep -q "was kept in" "$work/err" && [ "$state" = plain ] && fail "a plain run reported a recovery file"
if [ "$state" != plain ]; then
    [ -z "$(sed -n 's/^tellarc: unsaved text kept in //p' "$work/err")" ] ||
        fail "the next start, never changed, kept its document"
    start_viewer
    end_viewer TERM
    ! grep -q "was kept in" "$work/err" || fail "the third start named the file again"
fi
echo "ok: SIG$sig on a $state document gave status 0, removed the channel name and kept what was unsaved"
