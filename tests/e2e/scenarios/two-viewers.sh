# two-viewers: two viewers on two channels on one X server each show only what
# was sent to their own channel; the one left open goes on receiving.

scenario() {
    local left right left_viewer right_viewer
    new_channel left left
    new_channel right right
    start_viewer "$left"
    left_viewer=$(viewer_handle)
    start_viewer "$right"
    right_viewer=$(viewer_handle)
    # Without a window manager both open at the same place; apart, a
    # screenshot shows both.
    xdotool windowmove --sync "$WIN" $((SCREEN_W - WIN_W)) $((SCREEN_H - WIN_H))
    use_viewer "$right_viewer"

    local side
    for side in left right; do
        printf '%s\n' "For the $side viewer only." "Channel ${!side}." >"$S/$side-1.txt"
    done
    # Turn about, so that either viewer would see the other's text before its own.
    send "$S/left-1.txt" "$left"
    send "$S/right-1.txt" "$right"
    printf 'Second for the left viewer.\n' >"$S/left-2.txt"
    send "$S/left-2.txt" "$left"
    cat "$S/left-1.txt" "$S/left-2.txt" >"$S/left-all.txt"

    use_viewer "$left_viewer"
    wait_for_view_text "$S/left-all.txt"
    use_viewer "$right_viewer"
    wait_for_view_text "$S/right-1.txt"
    shot both

    # The left one closes; the right one keeps its channel and its text.
    use_viewer "$left_viewer"
    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] ||
        check_failed "the left viewer ended with status $EXIT_STATUS after No, expected 0"
    wait_until 3 channel_gone "$left" ||
        check_failed "$(channel_file "$left") still exists after its viewer ended"

    use_viewer "$right_viewer"
    viewer_alive || fatal "the right viewer ended with the left one; log:$(echo; show "$VIEWER_LOG")"
    channel_in_use "$right" ||
        check_failed "$(channel_file "$right") is no longer held after the left viewer ended"
    printf 'Sent after the left viewer closed.\n' >"$S/right-2.txt"
    send "$S/right-2.txt" "$right"
    cat "$S/right-1.txt" "$S/right-2.txt" >"$S/right-all.txt"
    wait_for_view_text "$S/right-all.txt"
    shot right-alone
}
