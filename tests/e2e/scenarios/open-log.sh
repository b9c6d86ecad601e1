# open-log: Ctrl+O, a typed path: a Latin-1 log with CR LF line ends opens
# as text under its own name; a typed line and Ctrl+S write it back as UTF-8
# text without asking for a name.

scenario() {
    start_viewer
    local log=$S/service.log
    printf 'd\xe9j\xe0 vu\r\nsecond line\r\n' >"$log"
    printf 'd\xc3\xa9j\xc3\xa0 vu\nsecond line\n' >"$S/expected.txt"

    focus "$WIN"
    keys ctrl+o
    if ! wait_until 20 window_named_shown 'Open'; then
        shot no-dialog
        fatal "Ctrl+O opened no 'Open' window within 20 s (screen: $SHOT)"
    fi
    focus "$FOUND"
    # The name field has the focus: typing fills it.
    xdotool type --delay 15 "$log"
    keys Return
    titled() { [ -n "$(xdotool search --onlyvisible --name '^service\.log - Tellarc$' 2>/dev/null)" ]; }
    if ! wait_until 20 titled; then
        shot not-opened
        fatal "after typing '$log' and Return in the Open dialog the title is" \
            "'$(xdotool getwindowname "$WIN")', expected 'service.log - Tellarc' (screen: $SHOT)"
    fi
    wait_for_view_text "$S/expected.txt"

    keys ctrl+End
    xdotool type --delay 15 "added"
    keys ctrl+s
    printf 'd\xc3\xa9j\xc3\xa0 vu\nsecond line\nadded' >"$S/expected-saved.txt"
    saved() { cmp -s "$log" "$S/expected-saved.txt"; }
    if ! wait_until 20 saved; then
        shot not-saved
        fatal "Ctrl+S did not write the log back as UTF-8 text (screen: $SHOT); the file:$(echo; show "$log")"
    fi
    window_named_gone 'Save As' || check_failed "Ctrl+S on an opened log asked for a name"
}
