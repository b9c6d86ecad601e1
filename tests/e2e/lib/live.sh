# Live use: a producer that keeps writing while the user works, the text
# area and status bar found on a screenshot, and where words are on screen.
# Sourced by the scenarios that need it, after the shared libraries.

# start_producer FORMAT FIRST LOG [CHANNEL]: a shell loop writes the line
# printf FORMAT N, for N = FIRST, FIRST+1, ..., one a second, into the
# installed tellarc-send on CHANNEL (default: the scenario's). Each line is
# appended to LOG just before it goes into the pipe, so LOG is what was sent.
# PRODUCER_PID is tellarc-send; stop_producer ends the loop.
PRODUCER_PID=
PRODUCER_STOP=
PRODUCER_RUN=0
start_producer() {
    local channel=${4-$CHANNEL}
    [ -z "$PRODUCER_PID" ] || fatal "start_producer: a producer is already running"
    PRODUCER_RUN=$((PRODUCER_RUN + 1))
    PRODUCER_STOP=$S/producer-$PRODUCER_RUN.stop
    channel_words "$channel"
    produce_lines "$1" "$2" "$3" "$PRODUCER_STOP" |
        "$PREFIX/bin/tellarc-send" "${CHANNEL_WORDS[@]}" --wait 15 >>"$S/send.log" 2>&1 &
    PRODUCER_PID=$!
    # The cleanup ends tellarc-send; the loop then dies of SIGPIPE at its next line.
    HELPER_PIDS+=("$PRODUCER_PID")
}
produce_lines() {
    local format=$1 n=$2 log=$3 stop=$4 i
    # Ten minutes at most, should nobody ever ask it to stop.
    for ((i = 0; i < 600; i++)); do
        [ -e "$stop" ] && return 0
        # shellcheck disable=SC2059
        printf "$format\n" "$n" >>"$log"
        # shellcheck disable=SC2059
        printf "$format\n" "$n" || return 0
        n=$((n + 1))
        sleep 1
    done
}

# stop_producer: the loop ends at its next line, so tellarc-send reads the end
# of its input, hands over what it has and exits, with status 0.
stop_producer() {
    [ -n "$PRODUCER_PID" ] || return 0
    touch "$PRODUCER_STOP"
    producer_gone() { ! process_alive "$PRODUCER_PID"; }
    wait_until 20 producer_gone ||
        fatal "tellarc-send of the live producer still runs 20 s after its input ended:$(echo; show "$S/send.log")"
    local rc=0
    wait "$PRODUCER_PID" || rc=$?
    helper_reaped "$PRODUCER_PID"
    PRODUCER_PID=
    [ "$rc" -eq 0 ] ||
        fatal "tellarc-send of the live producer ended with status $rc:$(echo; show "$S/send.log")"
}

# lines_in FILE: how many lines it has.
lines_in() { wc -l <"$1" | tr -d ' '; }

# wait_for_lines FILE N: waits until FILE (a producer's log) has N lines.
wait_for_lines() {
    has_lines() { [ "$(lines_in "$1")" -ge "$2" ]; }
    wait_until 30 has_lines "$1" "$2" || fatal "the live producer wrote no line $2 to $1 within 30 s"
}

# find_view_area: the text area is the largest pure white area of the main
# window; VIEW_X, VIEW_Y, VIEW_W, VIEW_H (screen) and VIEW_GEOM describe it,
# and STATUS_GEOM the strip under it down to the window's bottom edge, where
# the status bar is. Call it while the view is empty, before any text arrives.
find_view_area() {
    shot view-area
    local w h x y
    read -r w h x y < <(white_areas "$SHOT" | awk '{ print $1 * $2, $0 }' | sort -k1,1nr |
        head -1 | cut -d' ' -f2-)
    [ -n "$w" ] || fatal "no white text area found in the main window $GEOM (screen: $SHOT)"
    VIEW_X=$((WIN_X + x)) VIEW_Y=$((WIN_Y + y)) VIEW_W=$w VIEW_H=$h
    VIEW_GEOM="${w}x${h}+${VIEW_X}+${VIEW_Y}"
    local bottom=$((VIEW_Y + VIEW_H))
    STATUS_GEOM="${WIN_W}x$((WIN_Y + WIN_H - bottom))+${WIN_X}+${bottom}"
}

# ocr_boxes REGEX: "left top width height" on screen of every word of the last
# ocr that matches REGEX (lower case), from the top of the screen down.
ocr_boxes() {
    awk -F'\t' -v re="$1" -v ox="$OCR_X" -v oy="$OCR_Y" \
        'NR > 1 && $12 != "" && tolower($12) ~ re {
             printf "%d %d %d %d\n", ox + $7 / 3, oy + $8 / 3, $9 / 3, $10 / 3 }' "$S/ocr.tsv" |
        sort -k2,2n -k1,1n
}

# clipboard_set TEXT: the clipboard holds TEXT, so that a copy that copies
# nothing shows. xclip serves it until the viewer takes the clipboard over,
# or the X server ends.
CLIPBOARD_SET=
clipboard_set() {
    CLIPBOARD_SET=$1
    printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1
}
# copied_into FILE: the clipboard into FILE once a copy replaced what
# clipboard_set put there (the viewer takes it over a moment after the key);
# false if that has not happened within 5 s.
copied_into() {
    clipboard_replaced() { read_clipboard >"$1"; [ "$(cat "$1")" != "$CLIPBOARD_SET" ]; }
    wait_until 5 clipboard_replaced "$1"
}

# view_text_matches FILE: like view_text_is, without leaving a selection.
view_text_matches() {
    copy_all
    keys ctrl+End
    cmp -s "$1" "$S/view.txt"
}

# status_text: the status bar's text (OCR, as ocr leaves it) on a fresh screenshot.
status_text() {
    shot "${1:-status}"
    ocr "$SHOT" "$STATUS_GEOM"
    STATUS_TEXT=$OCR_TEXT
}
