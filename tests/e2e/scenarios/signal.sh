# signal: SIGTERM asks nothing, even over the save prompt; the unsaved text is kept and named at the next start.
# The status is 0 and the channel is gone; the next start shows the file's
# name in a box over an empty untitled window and opens nothing by itself.

# terminate_and_check WHAT TEXTFILE: SIGTERM to the current viewer, which must
# end with status 0, release the channel and keep TEXTFILE's text.
terminate_and_check() {
    local status=0 kept
    kill -TERM "$VIEWER_PID"
    if ! wait_until 20 viewer_gone; then
        shot still-running
        fatal "the viewer still runs 20 s after SIGTERM $1 (screen: $SHOT)"
    fi
    wait "$VIEWER_PID" || status=$?
    viewer_reaped
    [ "$status" -eq 0 ] ||
        check_failed "SIGTERM $1 gave status $status; log:$(echo; show "$VIEWER_LOG")"
    wait_until 3 channel_gone "$CHANNEL" || check_failed "the channel is left after SIGTERM $1"
    kept=$(sed -n 's/^tellarc: unsaved text kept in //p' "$VIEWER_LOG")
    case $kept in
        "$XDG_STATE_HOME"/tellarc/recovery-*.rtf) ;;
        *) fatal "SIGTERM $1 named no recovery file; log:$(echo; show "$VIEWER_LOG")" ;;
    esac
    grep -qF "$(head -1 "$2")" "$kept" ||
        check_failed "$kept does not hold the text sent $1: $(head -c 400 "$kept")"
    KEPT=$kept
}

# dismiss_recovery_notice: the start names the file KEPT in a box over an
# untitled window, and marks it seen; Enter closes the box.
dismiss_recovery_notice() {
    if ! wait_until 20 window_named_shown Tellarc; then
        shot no-notice
        fatal "the start after a signal showed no box about $KEPT (screen: $SHOT)"
    fi
    local box=$FOUND
    [ -f "${KEPT%.rtf}-seen.rtf" ] && [ ! -e "$KEPT" ] ||
        check_failed "$KEPT was not marked seen: $(ls "$XDG_STATE_HOME"/tellarc)"
    focus "$box"
    keys Return
    wait_until 10 window_named_gone Tellarc || check_failed "the box did not close on Enter"
}

scenario() {
    export XDG_STATE_HOME=$S/state

    start_viewer
    echo "Kept while the viewer just ran." >"$S/idle.txt"
    send "$S/idle.txt"
    wait_for_view_text "$S/idle.txt"
    terminate_and_check "while idle" "$S/idle.txt"

    # The next start opens nothing by itself: the view stays empty.
    start_viewer
    dismiss_recovery_notice
    echo "Kept while the save prompt was open." >"$S/prompt.txt"
    send "$S/prompt.txt"
    wait_for_view_text "$S/prompt.txt"
    # The prompt runs a loop of its own; the signal must neither hand control
    # back to it nor wait for an answer.
    open_file_menu "to exit"
    keys x
    wait_until 20 window_named_shown Tellarc ||
        fatal "File > Exit on a modified document showed no prompt (viewer $(viewer_state))"
    terminate_and_check "with the save prompt open" "$S/prompt.txt"

    start_viewer
    dismiss_recovery_notice
    stop_viewer
}
