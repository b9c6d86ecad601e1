# flood: 3,000,000 lines from `seq` end with line 3000000 in the view, the window answering all along.
# ctest: RUN_SERIAL TRUE
#
# 3 million short lines are about 21 MB, past the document's limit of
# 16,777,215 characters, so the oldest lines go while the rest arrive; the
# view once froze for seconds at about 1.34 million lines. The ping probe
# (lib/probe.sh) runs from before the first line until the last is there.

# shellcheck source=/dev/null
source "$HERE/lib/large.sh"

readonly LINES=3000000
# The longest the window may go without answering while the lines pour in:
# a second is long for a user, but the view has 21 MB to place on a shared
# two-core machine; a freeze shows as several seconds.
readonly FLOOD_LIMIT_MS=1000
# Bounds on the waits, not speed targets: tellarc-send hands everything over
# as fast as the viewer's reader takes it, and the view follows at a few MB/s.
readonly SEND_LIMIT_S=60 ARRIVAL_LIMIT_S=60

scenario() {
    start_viewer
    probe_start flood ping
    local started sender
    started=$(now_us)
    channel_words "$CHANNEL"
    seq 1 "$LINES" | "$PREFIX/bin/tellarc-send" "${CHANNEL_WORDS[@]}" --wait 15 >>"$S/send.log" 2>&1 &
    sender=$!
    HELPER_PIDS+=("$sender")
    sender_done() { ! process_alive "$sender"; }
    if wait_until "$SEND_LIMIT_S" sender_done; then
        local rc=0
        wait "$sender" || rc=$?
        helper_reaped "$sender"
        [ "$rc" -eq 0 ] ||
            check_failed "tellarc-send of $LINES lines ended with status $rc:$(echo; show "$S/send.log")"
        say "  [$SCENARIO] tellarc-send handed over $LINES lines in $((($(now_us) - started) / 1000)) ms"
    else
        check_failed "tellarc-send has not handed over $LINES lines within $SEND_LIMIT_S s"
    fi
    if check_ends_with "$LINES lines sent" "$LINES" "$ARRIVAL_LIMIT_S"; then
        say "  [$SCENARIO] line $LINES was in the view $((($(now_us) - started) / 1000)) ms after the start"
        tail -1 "$S/end.txt" | grep -qx "$LINES" ||
            check_failed "the view's last line is not '$LINES':$(echo; show "$S/end.txt")"
    fi
    probe_check flood "$LINES lines sent to the shown viewer" "$FLOOD_LIMIT_MS"
    viewer_alive || fatal "the viewer ended; its log:$(echo; show "$VIEWER_LOG")"
}
