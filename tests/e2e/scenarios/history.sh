# history: a 1 GiB log given on the command line opens in a History window with its end on screen; its filter lists only the matching lines and jumps to one; lines sent to the viewer show in View > History, and Send to Document puts one at the caret in its colour; a 10 MiB line opens there whole.
# ctest: RUN_SERIAL TRUE
#
# The History shows a log of any size without reading it whole: the end of
# the file is read first, so Ctrl+End and Ctrl+C copy the last line long
# before the index of a gigabyte is built. The clipboard is how the text on
# screen is read back (it also proves that the window answers keys).

# 1 GiB of 100-byte lines, with two lines holding a word that no other line
# holds, and a last line of its own.
readonly LOG_MIB=1024 NEEDLE=quasar
readonly LAST_LINE="LAST LINE OF THE GIGABYTE LOG"
# How long the end may take to be copied after the launch: a bound that ends
# the wait on a shared machine, not a speed target (bench/ measures that).
readonly END_LIMIT_S=20
# The filter reads the whole gigabyte; on two shared cores that may take a while.
readonly FILTER_LIMIT_S=120
readonly LONG_LINE_BYTES=$((10 * 1024 * 1024))

# lib/large.sh: make_file.
# shellcheck source=/dev/null
source "$HERE/lib/large.sh"

make_gigabyte_log() {
    python3 - "$1" "$LOG_MIB" "$NEEDLE" "$LAST_LINE" <<'EOF' || fatal "could not write the 1 GiB log"
import sys
path, mib, needle, last = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
# One mebibyte of numbered 100-byte lines, written again and again.
line = "2026-12-18 04:00:00 DEBUG worker {:06d} finished a step of the run; nothing to report here\n"
block = "".join(line.format(i) for i in range(10485)).encode()
with open(path, "wb") as out:
    for i in range(mib):
        out.write(block)
        if i in (100, 700):
            out.write(("2026-12-18 04:00:00 ERROR the %s %d went away\n" % (needle, i)).encode())
    out.write((last + "\n").encode())
EOF
}

# copy_from WINDOW KEYS...: the keys, then Ctrl+C, in WINDOW; the clipboard
# goes to $S/copied.txt. Fails when nothing was copied.
copy_from() {
    local window=$1 before="nothing was copied"
    shift
    printf '%s' "$before" | xclip -selection clipboard -i >/dev/null 2>&1
    focus "$window"
    keys "$@" ctrl+c
    # The window takes the clipboard once it has made the text, which for a
    # 10 MiB line takes a while: until then the clipboard still says nothing.
    wait_until 10 clipboard_changed "$before"
}
clipboard_changed() {
    read_clipboard >"$S/copied.txt"
    [ "$(head -c 64 "$S/copied.txt")" != "$1" ]
}
copied_is() { copy_from "$@" && [ "$(head -1 "$S/copied.txt")" = "$COPY_WANTED" ]; }
copied_holds() { copy_from "$@" && grep -qF "$COPY_WANTED" "$S/copied.txt"; }

history_named() { HISTORY=$(windows_named "$1" | head -1); [ -n "$HISTORY" ]; }
# channel_history_shown FILE_HISTORY: a History window other than the file's.
channel_history_shown() {
    HISTORY=$(windows_named '.* - History - Tellarc' | grep -vx "$1" | head -1)
    [ -n "$HISTORY" ]
}

# The document's view, as a screenshot shows it: pixels of the green that
# the line below has for its background.
green_in_document() {
    shot document
    GREEN=$(count_colour "$SHOT" "$GREEN_GROUND" "$GEOM")
}
no_green_in_document() { green_in_document && [ "$GREEN" -eq 0 ]; }
green_line_in_document() { green_in_document && [ "$GREEN" -ge 200 ]; }

# Send to Document: a line in colour, selected in the History, goes to the
# document's caret with its colour. The document is erased first, so that
# only the line sent can be there.
readonly GREEN_LINE="green ground, sent to the document" GREEN_GROUND='#00CD00'
send_to_document() {
    printf '\033[42m%s\033[0m\n' "$GREEN_LINE" >"$S/green.txt"
    send "$S/green.txt"
    COPY_WANTED=$GREEN_LINE
    wait_until 20 copied_is "$HISTORY" ctrl+End ||
        fatal "the green line did not show at the end of the History; copied:$(echo; show "$S/copied.txt")"
    wait_until 20 copied_holds "$WIN" ctrl+a ||
        fatal "the green line did not reach the document; copied:$(echo; show "$S/copied.txt")"
    # The History goes out of the way of the screenshots of the main window.
    xdotool windowmove "$HISTORY" "$SCREEN_W" 0
    focus "$WIN"
    keys alt+e e
    wait_until 10 no_green_in_document ||
        fatal "Edit > Erase All left $GREEN green pixels in the document (screen: $SHOT)"
    focus "$HISTORY"
    keys ctrl+End ctrl+shift+Return
    if ! wait_until 10 green_line_in_document; then
        check_failed "Send to Document put no green line in the document: $GREEN pixels (screen: $SHOT)"
    fi
    COPY_WANTED=$GREEN_LINE
    copied_is "$WIN" ctrl+a ||
        check_failed "the document does not hold the line sent to it; copied:$(echo; show "$S/copied.txt")"
    xdotool windowmove "$HISTORY" 0 0
}

scenario() {
    export XDG_STATE_HOME=$S/state
    local log=$S/big.log
    make_gigabyte_log "$log"

    # The main window shows as Untitled: the log goes to the History, not the document.
    start_viewer "$CHANNEL" "$log"
    if ! wait_until 30 history_named '.*big\.log - History - Tellarc'; then
        shot no-history
        fatal "tellarc $log showed no History window within 30 s (screen: $SHOT)"
    fi
    local file_history=$HISTORY
    COPY_WANTED=$LAST_LINE
    if ! wait_until "$END_LIMIT_S" copied_is "$file_history" ctrl+End; then
        shot no-end
        fatal "within $END_LIMIT_S s of the launch, Ctrl+End and Ctrl+C in the History did not" \
            "copy the log's last line; copied:$(echo; show "$S/copied.txt") (screen: $SHOT)"
    fi
    say "  [$SCENARIO] the last line of 1 GiB was copied $((($(now_us) - LAUNCHED_US) / 1000)) ms after the launch"

    # The filter: only the two lines with the word are listed. Down goes from
    # the find bar to the list; Ctrl+C there copies the row.
    focus "$file_history"
    keys ctrl+f
    xdotool type --delay 15 "$NEEDLE"
    keys Return
    COPY_WANTED="ERROR the $NEEDLE 700 went away"
    if ! wait_until "$FILTER_LIMIT_S" copied_holds "$file_history" Down End; then
        shot no-matches
        fatal "the filter for '$NEEDLE' did not list its second line within $FILTER_LIMIT_S s;" \
            "the last row copied:$(echo; show "$S/copied.txt") (screen: $SHOT)"
    fi
    COPY_WANTED="ERROR the $NEEDLE 100 went away"
    copied_holds "$file_history" Home ||
        check_failed "the filter's first row is not the first line with '$NEEDLE':" \
            "$(show "$S/copied.txt")"
    # Two rows only: from the first, Down twice lands on the second.
    COPY_WANTED="ERROR the $NEEDLE 700 went away"
    copied_holds "$file_history" Down Down ||
        check_failed "the filter lists more than the two lines with '$NEEDLE': after the" \
            "first, two rows down copied$(echo; show "$S/copied.txt")"
    # Enter on the row shows the line in the whole log, where Ctrl+C copies
    # it without its number.
    COPY_WANTED="2026-12-18 04:00:00 ERROR the $NEEDLE 700 went away"
    copied_is "$file_history" Return ||
        check_failed "Enter on the filter's row did not show its line in the whole log;" \
            "the view's current line copied:$(echo; show "$S/copied.txt")"
    shot filtered

    # Lines sent to the running viewer are in the capture, and View > History shows them.
    printf 'history line one\nhistory line two\nthe last line sent\n' >"$S/sent.txt"
    send "$S/sent.txt"
    focus "$WIN"
    keys alt+v y
    if ! wait_until 20 channel_history_shown "$file_history"; then
        shot no-channel-history
        fatal "View > History showed no History window of the channel within 20 s (screen: $SHOT)"
    fi
    COPY_WANTED="the last line sent"
    if ! wait_until 20 copied_is "$HISTORY" ctrl+End; then
        shot no-sent-lines
        check_failed "the lines sent did not show at the end of View > History within 20 s;" \
            "copied:$(echo; show "$S/copied.txt") (screen: $SHOT)"
    fi
    # Another line, sent while the History is open, shows there too.
    printf 'one more line, sent later\n' >"$S/later.txt"
    send "$S/later.txt"
    COPY_WANTED="one more line, sent later"
    wait_until 20 copied_is "$HISTORY" ctrl+End ||
        check_failed "a line sent while the History was open did not show at its end within" \
            "20 s; copied:$(echo; show "$S/copied.txt")"
    shot channel-history
    send_to_document

    viewer_alive || fatal "the viewer ended; its log:$(echo; show "$VIEWER_LOG")"
    stop_viewer
    rm -f "$log"

    # A file with a line longer than a document lays out quickly opens in the
    # History too, small as it is; the line is there whole: Ctrl+C copies all
    # of it, its end included.
    make_file long-line "$LONG_LINE_BYTES" "$S/one-line.log"
    # The first viewer's received text was kept as a recovery file; this one
    # starts afresh, without the message about it.
    export XDG_STATE_HOME=$S/state-2
    start_viewer "$CHANNEL" "$S/one-line.log"
    if ! wait_until 30 history_named '.*one-line\.log - History - Tellarc'; then
        shot no-long-line-history
        fatal "tellarc one-line.log (a 10 MiB line) showed no History window within 30 s (screen: $SHOT)"
    fi
    COPY_WANTED="END OF THE LONG LINE"
    # 10 MiB through the clipboard takes seconds on a busy machine.
    local CLIPBOARD_TIMEOUT=60
    if ! wait_until 60 copied_holds "$HISTORY" ctrl+End; then
        shot no-long-line
        check_failed "the 10 MiB line copied from the History does not end as the file's does;" \
            "copied $(wc -c <"$S/copied.txt") bytes (screen: $SHOT)"
    fi
    say "  [$SCENARIO] the 10 MiB line was copied whole $((($(now_us) - LAUNCHED_US) / 1000)) ms after the launch"
    shot long-line
}
