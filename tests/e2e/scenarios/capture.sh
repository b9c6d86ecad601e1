# capture: 100,000 lines, then the viewer killed outright: its capture holds every line once, in order; View > Capture Received Text (Alt+V, C) switches it off, and the settings keep that.

# The capture files of channel NAME (the scenario's own by default), oldest
# run first (one run, one file here).
capture_files() { ls "$(capture_folder "${1-$CHANNEL}")"/capture-*.txt 2>/dev/null; }
# The reader writes what it holds whenever the channel goes quiet, so the
# last line is on disk soon after the reader took it.
last_line_captured() {
    local file
    file=$(capture_files | head -1)
    [ -n "$file" ] && tail -c 64 "$file" | grep -q "^captured line 100000 of 100000$"
}

scenario() {
    export XDG_STATE_HOME=$S/state
    start_viewer
    seq -f 'captured line %g of 100000' 1 100000 >"$S/sent.txt"
    send "$S/sent.txt"
    wait_until 60 last_line_captured ||
        fatal "within 60 s the last line was not in a capture file under $(capture_folder "$CHANNEL"):" \
            "$(ls -lR "$XDG_STATE_HOME/tellarc" 2>&1)"
    # No time to write anything more: whatever is on disk now is what a crash leaves.
    kill -KILL "$VIEWER_PID"
    wait "$VIEWER_PID" 2>/dev/null
    viewer_reaped

    local files file
    files=$(capture_files)
    [ "$(echo "$files" | wc -l)" -eq 1 ] || check_failed "expected one capture file, found: $files"
    file=$(echo "$files" | head -1)
    if ! cmp -s "$S/sent.txt" "$file"; then
        check_failed "the capture $file is not what was sent: $(wc -l <"$file") lines against" \
            "100000, $(sort "$file" | uniq -d | wc -l) doubled; first difference: $(cmp "$S/sent.txt" "$file" 2>&1)"
    fi
    [ "$(stat -c %a "$file")" = 600 ] || check_failed "$file may be read by others: $(stat -c %a "$file")"
    local folder
    for folder in "$XDG_STATE_HOME/tellarc" "$(capture_folder "$CHANNEL")"; do
        [ "$(stat -c %a "$folder")" = 700 ] ||
            check_failed "$folder may be read by others: $(stat -c %a "$folder")"
    done

    # A second viewer, on a channel of its own (the killed one left its section).
    local second
    new_channel second second
    start_viewer "$second"
    focus "$WIN"
    keys alt+v c
    wait_until 10 no_menu || check_failed "the View menu stayed open after Alt+V, C"
    echo "Sent while the capture is off." >"$S/off.txt"
    send "$S/off.txt" "$second"
    wait_for_view_text "$S/off.txt"
    [ -z "$(capture_files "$second")" ] ||
        check_failed "text sent with the capture off was captured: $(capture_files "$second")"
    stop_viewer
    local conf="$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/Tellarc.conf"
    grep -qx "Enabled=false" "$conf" ||
        check_failed "the settings do not keep the capture off:$(echo; show "$conf")"
}
