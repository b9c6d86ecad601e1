# large-open: a 16 M-character RTF log and a 17 MB text log open from the command line as documents, the window answering (a log with a 10 MiB line opens in the History: see history).
# ctest: RUN_SERIAL TRUE
#
# Each file is given to a viewer of its own as `tellarc FILE`. The window
# must show soon, answer the ping probe (lib/probe.sh) from then on, and hold
# the file's last line (read back through the clipboard); the text log is
# larger than a document can take, so it is cut and a message box says so.

# lib/large.sh: make_file, open_from_command_line, check_ends_with, box_says.
# shellcheck source=/dev/null
source "$HERE/lib/large.sh"

# A user who starts the viewer on a file sees its window at once, however
# large the file: the reading goes on while the window is there.
readonly WINDOW_LIMIT_S=3
# Once the window is there it answers as a working window does; half a
# second is what a user takes for a hang, and leaves the 10 ms probe room.
readonly ANSWER_LIMIT_MS=500
# How long the whole text may take to arrive in the document; a bound that
# ends the wait on a machine shared with other builds, not a speed target.
readonly LOAD_LIMIT_S=40
# The document's character limit is 16,777,215; 17 MB of lines passes it.
readonly RTF_CHARS=16000000 TEXT_BYTES=17000000

# open_over_limit FILE: the text is cut at the document's limit, so its last
# line is not there; a box over the main window says so, and the window
# answers throughout (the box too while it shows).
open_over_limit() {
    local file=$1 name=${1##*/}
    # The window shows before the file is read, so the box comes over it.
    open_from_command_line "$file" "$WINDOW_LIMIT_S"
    probe_start "$name" ping
    wait_until "$LOAD_LIMIT_S" box_shown && read_box && close_box
    [[ ${BOX_TEXT:-} == *holdsmoretextthanadocumentcantake*leftout* ]] ||
        check_failed "$name ($TEXT_BYTES bytes) opened without a box saying that text was left" \
            "out; a box reads '${BOX_TEXT:-}' (screen: ${SHOT:-none})"
    # The limit falls in the lines numbered 0002097xx.
    check_ends_with "$name" "0002097" 10
    probe_check "$name" "$name opened from the command line" "$ANSWER_LIMIT_MS"
}

scenario() {
    export XDG_STATE_HOME=$S/state
    make_file rtf-log "$RTF_CHARS" "$S/received.rtf"
    open_and_watch "$S/received.rtf" "LAST LINE $(printf '%09d' $((RTF_CHARS / 80)))" \
        "$WINDOW_LIMIT_S" "$ANSWER_LIMIT_MS" "$LOAD_LIMIT_S"
    stop_viewer

    make_file text-log "$TEXT_BYTES" "$S/over-limit.log"
    open_over_limit "$S/over-limit.log"

    viewer_alive || fatal "the viewer ended; its log:$(echo; show "$VIEWER_LOG")"
}
