# find: Ctrl+F finds a word in the middle of the text and selects it.

scenario() {
    start_viewer
    local word=quokkazeta
    {
        echo "First line, nothing to look for here."
        echo "The marked word is $word, in the middle of the text."
        echo "Last line, also without it."
    } >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"

    # Find Next searches down from the caret, which new text leaves at the end.
    focus "$WIN"
    keys ctrl+Home ctrl+f
    if ! wait_until 20 window_named_shown Find; then
        shot no-find
        fatal "Ctrl+F opened no 'Find' window within 20 s (screen: $SHOT)"
    fi
    local dialog=$FOUND
    focus "$dialog"
    xdotool type --delay 15 "$word"
    keys Return
    caught_up "Find Next"
    shot found
    keys Escape
    if ! wait_until 10 window_named_gone Find; then
        local box msg=""
        box=$(windows_named Tellarc | head -1)
        if [ -n "$box" ]; then
            eval "$(xdotool getwindowgeometry --shell "$box")"
            ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
            msg="; a message box reads '$OCR_TEXT'"
        fi
        fatal "Esc did not close the Find dialog$msg (screen: $SHOT)"
    fi
    focus "$WIN"
    keys ctrl+c
    clipboard_is_word() { [ "$(read_clipboard)" = "$word" ]; }
    if ! wait_until 10 clipboard_is_word; then
        read_clipboard >"$S/clipboard.txt"
        check_failed "after Find Next for '$word', Esc and Ctrl+C the clipboard is not the word;" \
            "it holds:$(echo; show "$S/clipboard.txt") (screen after Return: $SHOT)"
    fi
}
