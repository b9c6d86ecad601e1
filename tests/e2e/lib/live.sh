# Live use: a producer that writes while the user works, the text
# area and status bar found on a screenshot, and where words are on screen.
# Sourced by the scenarios that need it, after the shared libraries.

# start_producer FORMAT FIRST LOG [CHANNEL]: an installed tellarc-send on
# CHANNEL (default: the scenario's) that stays attached and sends the lines
# `produce` hands it: printf FORMAT N, for N = FIRST, FIRST+1, ... Each line
# is appended to LOG just before it goes into the pipe, so LOG is what was
# sent. The scenario says when lines arrive, so that a check waits for the
# viewer to have exactly the lines it made, never for a clock.
# PRODUCER_PID is tellarc-send; stop_producer ends its input.
PRODUCER_PID=
PRODUCER_FD=
PRODUCER_RUN=0
start_producer() {
    local channel=${4-$CHANNEL} fifo
    [ -z "$PRODUCER_PID" ] || fatal "start_producer: a producer is already running"
    PRODUCER_RUN=$((PRODUCER_RUN + 1))
    fifo=$S/producer-$PRODUCER_RUN.fifo
    mkfifo "$fifo" || fatal "start_producer: mkfifo $fifo failed"
    channel_words "$channel"
    "$PREFIX/bin/tellarc-send" "${CHANNEL_WORDS[@]}" --wait 15 <"$fifo" >>"$S/send.log" 2>&1 &
    PRODUCER_PID=$!
    HELPER_PIDS+=("$PRODUCER_PID")
    # Opening the write end waits for the reader's open, which the shell
    # that starts tellarc-send does first: no wait on a clock.
    exec {PRODUCER_FD}>"$fifo"
    PRODUCER_FORMAT=$1 PRODUCER_NEXT=$2 PRODUCER_LOG=$3 PRODUCER_CHANNEL=$channel
}

# produce N: the next N lines go to the viewer now, in one write; returns
# once the viewer's reader has taken them out of the channel, which is
# quick (what it does with them next, the checks wait for).
produce() {
    local i line lines='' before
    before=$(ring_write_position "$PRODUCER_CHANNEL")
    for ((i = 0; i < $1; i++)); do
        # shellcheck disable=SC2059
        printf -v line "$PRODUCER_FORMAT" "$PRODUCER_NEXT"
        lines+=$line$'\n'
        PRODUCER_NEXT=$((PRODUCER_NEXT + 1))
    done
    printf '%s' "$lines" >>"$PRODUCER_LOG"
    # In a subshell: a tellarc-send that is gone makes SIGPIPE end the
    # subshell, not the scenario, which then says so.
    (printf '%s' "$lines" >&"$PRODUCER_FD") 2>/dev/null ||
        fatal "the live producer's tellarc-send no longer reads its input:$(echo; show "$S/send.log")"
    wait_until 20 all_taken "$PRODUCER_CHANNEL" "$before" ||
        fatal "the viewer did not take $1 line(s) out of channel '$PRODUCER_CHANNEL' within" \
            "20 s of their sending (ring B's write position before: '$before', now:" \
            "'$(ring_positions "$PRODUCER_CHANNEL")'; the section:" \
            "$(ls -li "$(channel_file "$PRODUCER_CHANNEL")" 2>&1); viewer $(viewer_state)," \
            "tellarc-send $(process_alive "$PRODUCER_PID" && echo running || echo ended)):$(echo; show "$S/send.log")"
}

# stop_producer: the end of its input makes tellarc-send hand over what it
# has and exit, with status 0.
stop_producer() {
    [ -n "$PRODUCER_PID" ] || return 0
    exec {PRODUCER_FD}>&-
    PRODUCER_FD=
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
