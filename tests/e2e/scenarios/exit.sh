# exit: File > Exit on a modified document asks to save; No ends the viewer.
# Its exit status is 0 and the channel is gone.

scenario() {
    start_viewer
    echo "Text that makes the document modified." >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    local file
    file=$(channel_file "$CHANNEL")
    channel_exists "$CHANNEL" || check_failed "$file does not exist while the viewer runs"

    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] ||
        check_failed "the viewer ended with status $EXIT_STATUS after No, expected 0; log:$(echo; show "$VIEWER_LOG")"
    wait_until 3 channel_gone "$CHANNEL" ||
        check_failed "$file still exists after the viewer ended" \
            "(held: $(channel_in_use "$CHANNEL" && echo yes || echo no))"
}
