# exit: File > Exit on a modified document asks to save; No ends the viewer.
# Its exit status is 0 and the channel is gone.

scenario() {
    start_viewer
    echo "Text that makes the document modified." >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    [ -e "$CHANNEL_FILE" ] || check_failed "$CHANNEL_FILE does not exist while the viewer runs"

    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] ||
        check_failed "the viewer ended with status $EXIT_STATUS after No, expected 0; log:$(echo; show "$VIEWER_LOG")"
    channel_removed() { [ ! -e "$CHANNEL_FILE" ]; }
    wait_until 3 channel_removed ||
        check_failed "$CHANNEL_FILE still exists after the viewer ended (held: $(channel_in_use && echo yes || echo no))"
}
