# resume: a paused viewer given 64 MiB answers throughout, shows it all after resuming, and ends within 2 s of SIGTERM while holding it.
# ctest: RUN_SERIAL TRUE
#
# While paused the viewer holds what arrives (up to 64 MiB) and shows it on
# resuming. Taking it all in must not hold the window: a ping probe
# (lib/probe.sh) asks every 10 ms from before the pause until the last line
# is in the view. Then, paused again with 64 MiB held, SIGTERM ends the
# process quickly, keeping the unsaved text as signal.sh expects.

# shellcheck source=/dev/null
source "$HERE/lib/live.sh"
# shellcheck source=/dev/null
source "$HERE/lib/large.sh"

readonly HELD_BYTES=$((64 * 1024 * 1024))
readonly HELD_LINES=$((HELD_BYTES / 80))
# The view takes held text in slices between which the window answers:
# 250 ms at most, and 50 ms for the probe's 10 ms interval and its round trip
# on a busy machine.
readonly RESUME_LIMIT_MS=300
# SIGTERM is a request to leave now: whatever is held, the process ends
# within 2 s.
readonly TERM_LIMIT_MS=2000
# Bounds on the waits, not speed targets.
readonly SEND_LIMIT_S=60 ARRIVAL_LIMIT_S=90

# pause_view: the Pause key, and the status bar says so.
pause_view() {
    focus "$WIN"
    keys ctrl+End Pause
    paused_said() { status_text pausing; [[ $STATUS_TEXT == *paused* ]]; }
    wait_until 10 paused_said ||
        fatal "after the Pause key the status bar does not read 'Paused'; it reads" \
            "'$STATUS_TEXT' (screen: $SHOT)"
}

# send_held WHAT: all of $S/held.log to the paused viewer, in the background
# until tellarc-send has handed it over.
send_held() {
    local sender started
    started=$(now_us)
    channel_words "$CHANNEL"
    "$PREFIX/bin/tellarc-send" "${CHANNEL_WORDS[@]}" --wait 15 <"$S/held.log" >>"$S/send.log" 2>&1 &
    sender=$!
    HELPER_PIDS+=("$sender")
    sender_done() { ! process_alive "$sender"; }
    if ! wait_until "$SEND_LIMIT_S" sender_done; then
        shot sender-waits
        check_failed "$1: tellarc-send has not handed over $HELD_BYTES bytes within $SEND_LIMIT_S s" \
            "(screen: $SHOT)"
        return 1
    fi
    local rc=0
    wait "$sender" || rc=$?
    helper_reaped "$sender"
    [ "$rc" -eq 0 ] || check_failed "$1: tellarc-send ended with status $rc:$(echo; show "$S/send.log")"
    say "  [$SCENARIO] $1: $HELD_BYTES bytes handed over in $((($(now_us) - started) / 1000)) ms"
}

scenario() {
    export XDG_STATE_HOME=$S/state
    make_file text-log "$HELD_BYTES" "$S/held.log"
    start_viewer
    focus "$WIN"
    find_view_area

    local step="paused, 64 MiB sent, resumed"
    probe_start resume ping 10
    pause_view
    send_held "$step"
    held_said() { status_text held; [[ $STATUS_TEXT == *paused*linesheld* ]]; }
    wait_until 10 held_said ||
        check_failed "$step: the status bar does not read 'Paused: N lines held'; it reads" \
            "'$STATUS_TEXT' (screen: $SHOT)"
    focus "$WIN"
    keys ctrl+shift+p
    check_ends_with "$step" "LAST LINE $(printf '%09d' "$HELD_LINES")" "$ARRIVAL_LIMIT_S"
    probe_check resume "$step (probed from before the pause)" "$RESUME_LIMIT_MS"

    step="SIGTERM while paused with 64 MiB held"
    pause_view
    send_held "$step"
    local signalled status=0 ms
    signalled=$(now_us)
    kill -TERM "$VIEWER_PID"
    wait_until 20 viewer_gone
    ms=$((($(now_us) - signalled) / 1000))
    viewer_alive && fatal "$step: the viewer still runs 20 s after SIGTERM"
    wait "$VIEWER_PID" || status=$?
    viewer_reaped
    say "  [$SCENARIO] $step: the viewer ended $ms ms after SIGTERM, status $status"
    [ "$ms" -le "$TERM_LIMIT_MS" ] ||
        check_failed "$step: the viewer took $ms ms to end, more than $TERM_LIMIT_MS ms"
    [ "$status" -eq 0 ] ||
        check_failed "$step: the status is $status, not 0; log:$(echo; show "$VIEWER_LOG")"
    local kept
    kept=$(sed -n 's/^tellarc: unsaved text kept in //p' "$VIEWER_LOG")
    [ -n "$kept" ] && [ -s "$kept" ] ||
        check_failed "$step: no recovery file kept the unsaved text; log:$(echo; show "$VIEWER_LOG")"
    wait_until 3 channel_gone "$CHANNEL" || check_failed "$step: the channel is left behind"
}
