# save: Ctrl+S, a typed path in the file dialog: an RTF file with the text.

scenario() {
    start_viewer
    {
        echo "Saved by the desktop check."
        echo "Second line of the saved text."
        echo "Third and last line."
    } >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"

    local target=$S/out/e2e-saved.rtf
    focus "$WIN"
    keys ctrl+s
    if ! wait_until 20 window_named_shown 'Save As'; then
        shot no-dialog
        fatal "Ctrl+S opened no 'Save As' window within 20 s (screen: $SHOT)"
    fi
    local dialog=$FOUND
    focus "$dialog"
    # The name field has the focus, its proposal selected: typing replaces it.
    xdotool type --delay 15 "$target"
    keys Return
    saved() { [ -s "$target" ] && window_named_gone 'Save As'; }
    if ! wait_until 20 saved; then
        shot save-failed
        fatal "after typing '$target' and Return in the Save As dialog no file was written" \
            "or the dialog stayed open (screen: $SHOT); files there: '$(find "$S/out" -type f -printf '%f (%s bytes) ')'"
    fi

    local flat
    flat=$(tr -d '\r\n' <"$target")
    [ "$(head -c 6 "$target")" = '{\rtf1' ] ||
        check_failed "the saved file does not start with {\\rtf1; it starts:$(echo; show "$target" 200)"
    local line
    while IFS= read -r line; do
        grep -qF -- "$line" "$target" ||
            check_failed "the saved file lacks the sent line '$line'; the file:$(echo; show "$target" 1500)"
    done <"$S/sent.txt"
    # The colour table lists dark red, and the text is written in that entry.
    local table index
    table=$(sed -n 's/.*{\\colortbl\([^}]*\)}.*/\1/p' <<<"$flat")
    index=$(awk -v RS=';' '{ gsub(/[ \t]/, "") } $0 == "\\red128\\green0\\blue0" { print NR - 1; exit }' \
        <<<"$table")
    if [ -z "$index" ]; then
        check_failed "the colour table has no \\red128\\green0\\blue0; table: '{\\colortbl$table}'"
    elif ! grep -Eq "\\\\cf$index([^0-9]|\$)" <<<"$flat"; then
        check_failed "dark red is entry $index of the colour table but no text uses \\cf$index;" \
            "the file:$(echo; show "$target" 1500)"
    fi
    # The window now carries the file's name.
    titled() { [ -n "$(xdotool search --onlyvisible --name '^e2e-saved\.rtf - Tellarc$' 2>/dev/null)" ]; }
    wait_until 5 titled ||
        check_failed "after the save the title is '$(xdotool getwindowname "$WIN")'," \
            "expected 'e2e-saved.rtf - Tellarc'"
}
