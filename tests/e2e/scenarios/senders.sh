# senders: four tellarc-send of 20,000 lines each, started together, all end with status 0 and every line is in the view's capture once, whole and in its sender's order; a viewer killed outright while a sender stays attached is replaced by the next one, which receives.

capture_of_run() { ls "$(capture_folder "$CHANNEL")"/capture-*.txt 2>/dev/null | head -1; }
captured_lines() {
    local file
    file=$(capture_of_run)
    [ -n "$file" ] && [ "$(wc -l <"$file")" -ge "$1" ]
}

scenario() {
    export XDG_STATE_HOME=$S/state
    start_viewer
    local i pids=() rc
    for i in 1 2 3 4; do
        seq -f "sender $i line %06g" 1 20000 >"$S/in$i.txt"
    done
    for i in 1 2 3 4; do
        timeout 120 "$PREFIX/bin/tellarc-send" --channel "$CHANNEL" --wait 15 <"$S/in$i.txt" \
            >"$S/send$i.log" 2>&1 &
        pids+=($!)
    done
    for i in 1 2 3 4; do
        rc=0
        wait "${pids[$((i - 1))]}" || rc=$?
        [ "$rc" -eq 0 ] || check_failed "sender $i ended with status $rc:$(echo; show "$S/send$i.log")"
    done
    wait_until 60 captured_lines 80000 ||
        fatal "within 60 s the capture did not reach 80,000 lines: $(wc -l <"$(capture_of_run)")"

    local file
    file=$(capture_of_run)
    [ "$(wc -l <"$file")" -eq 80000 ] || check_failed "the capture has $(wc -l <"$file") lines, not 80,000"
    grep -vxE 'sender [1-4] line [0-9]{6}' "$file" >"$S/broken.txt" &&
        check_failed "lines were cut or mixed:$(echo; show "$S/broken.txt")"
    sort "$file" | uniq -d >"$S/doubled.txt"
    [ -s "$S/doubled.txt" ] && check_failed "lines arrived twice:$(echo; show "$S/doubled.txt")"
    for i in 1 2 3 4; do
        grep "^sender $i " "$file" | cmp -s - "$S/in$i.txt" ||
            check_failed "sender $i's lines are not all there in the order sent"
    done
    say "senders took turns $(cut -c1-8 "$file" | uniq | wc -l) times"

    # A sender stays attached on a pipe that this scenario holds open, so the
    # section outlives the viewer that is killed.
    mkfifo "$S/feed"
    "$PREFIX/bin/tellarc-send" --channel "$CHANNEL" --label kept <"$S/feed" >"$S/kept.log" 2>&1 &
    local sender=$!
    HELPER_PIDS+=("$sender")
    exec 7>"$S/feed"
    echo "before the kill" >&7
    printf '[kept] before the kill\n' >"$S/before.txt"
    wait_until 30 captured_lines 80001 || fatal "the kept sender's first line did not arrive"
    kill -KILL "$VIEWER_PID"
    wait "$VIEWER_PID" 2>/dev/null
    viewer_reaped
    channel_in_use "$CHANNEL" || fatal "the channel went with the killed viewer; the kept sender should hold it"

    # Without the pipe's write end, or the sender would never see its end.
    start_viewer 7>&-
    echo "after the kill" >&7
    printf '[kept] after the kill\n' >"$S/after.txt"
    wait_for_view_text "$S/after.txt"
    shot replaced
    exec 7>&-
    rc=0
    wait "$sender" || rc=$?
    helper_reaped "$sender"
    [ "$rc" -eq 0 ] || check_failed "the kept sender ended with status $rc:$(echo; show "$S/kept.log")"
    stop_viewer
}
