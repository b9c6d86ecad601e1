# default-channel: without --channel the viewer receives on RozarEver, where
# tellarc-send sends by default; the name goes when the viewer ends.
# ctest: RESOURCE_LOCK rozarever

scenario() {
    use_default_channel
    start_viewer
    local file
    file=$(channel_file "")
    channel_in_use "" || check_failed "$file is not held while the viewer runs"

    echo "Sent without naming a channel." >"$S/first.txt"
    send "$S/first.txt"
    wait_for_view_text "$S/first.txt"
    # The default is that very name, not merely what both programs agree on.
    echo "Sent to $DEFAULT_CHANNEL by name." >"$S/second.txt"
    send "$S/second.txt" "$DEFAULT_CHANNEL"
    cat "$S/first.txt" "$S/second.txt" >"$S/all.txt"
    wait_for_view_text "$S/all.txt"

    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] ||
        check_failed "the viewer ended with status $EXIT_STATUS after No, expected 0; log:$(echo; show "$VIEWER_LOG")"
    wait_until 3 channel_gone "" || check_failed "$file still exists after the viewer ended"
}
