# Large and awkward input: files made by make-file.py, a viewer started on a
# file from the command line, and the end of the document read back through
# the clipboard. Sourced by the scenarios that need it, after the shared
# libraries (lib/probe.sh among them).

MAKE_FILE=$HERE/make-file.py

# make_file KIND SIZE OUT: see make-file.py.
make_file() {
    python3 "$MAKE_FILE" "$@" || fatal "make-file.py $* failed"
}

# open_from_command_line FILE SECONDS: starts a viewer with FILE as its
# argument, on the scenario's channel, and waits for its main window, titled
# "Untitled - Tellarc" (a window shown before the file is read) or
# "NAME - Tellarc". WINDOW_MS is how long the window took from the launch;
# more than SECONDS is a failure, and the scenario goes on to check the rest.
open_from_command_line() {
    local file=$1 limit=$2
    VIEWER_TITLE="^(Untitled|$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"${file##*/}")) - Tellarc\$"
    start_viewer "$CHANNEL" "$file"
    VIEWER_TITLE='^Untitled - Tellarc$'
    WINDOW_MS=$((($(now_us) - LAUNCHED_US) / 1000))
    say "  [$SCENARIO] ${file##*/}: the main window showed after $WINDOW_MS ms"
    [ "$WINDOW_MS" -le $((limit * 1000)) ] ||
        check_failed "the viewer given ${file##*/} ($(stat -c %s "$file") bytes) took" \
            "$WINDOW_MS ms to show its window, more than $limit s"
}

# open_and_watch FILE LAST_TEXT WINDOW_LIMIT_S ANSWER_LIMIT_MS LOAD_LIMIT_S:
# the viewer given FILE on the command line shows its window within
# WINDOW_LIMIT_S, never goes more than ANSWER_LIMIT_MS without answering the
# ping probe from then on, and within LOAD_LIMIT_S the end of its document
# holds LAST_TEXT. The viewer stays, current.
open_and_watch() {
    local file=$1 name=${1##*/}
    open_from_command_line "$file" "$3"
    probe_start "$name" ping
    check_ends_with "$name opened from the command line" "$2" "$5"
    probe_check "$name" "$name opened from the command line (probed from the window's showing)" "$4"
}

# copy_end: the end of the document (Ctrl+End, the last three lines as
# shown selected and copied) into $S/end.txt; the view goes back to the end.
# Fails when nothing was copied, as while a dialog keeps the keys away.
copy_end() {
    local before="the viewer copied nothing"
    printf '%s' "$before" | xclip -selection clipboard -i >/dev/null 2>&1
    focus "$WIN"
    keys ctrl+End shift+Up shift+Up shift+Up shift+Home ctrl+c ctrl+End
    read_clipboard >"$S/end.txt"
    [ "$(cat "$S/end.txt")" != "$before" ]
}

# ends_with TEXT: the document's last lines hold TEXT.
ends_with() { copy_end && grep -qF "$1" "$S/end.txt"; }

# check_ends_with WHAT TEXT SECONDS: within SECONDS, the end of the document
# holds TEXT.
check_ends_with() {
    if ! wait_until "$3" ends_with "$2"; then
        shot no-end
        check_failed "$1: within $3 s the end of the document did not hold '$2'; the last" \
            "lines copied:$(echo; show "$S/end.txt" 300) (viewer $(viewer_state); screen: $SHOT)"
        return 1
    fi
}

# A message box of the viewer, titled Tellarc: its text in BOX_TEXT (OCR,
# lower-case letters and digits), BOX its window.
box_shown() {
    BOX=$(windows_named Tellarc | head -1)
    [ -n "$BOX" ]
}
read_box() {
    shot box
    eval "$(xdotool getwindowgeometry --shell "$BOX")"
    ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    BOX_TEXT=$OCR_TEXT
}
# box_says WORDS: a message box of the viewer shows, its text holding WORDS
# (as read_box leaves it: lower case, letters and digits only).
box_says() { box_shown && read_box && [[ $BOX_TEXT == *"$1"* ]]; }
close_box() {
    focus "$BOX"
    keys Return
    wait_until 3 window_named_gone Tellarc && return 0
    # A box shown while the viewer has no other window sometimes has the
    # keyboard focus without being the toolkit's active window, so the key
    # goes nowhere; a click on it (on its icon, away from the button) makes it
    # active, as it would for a user.
    eval "$(xdotool getwindowgeometry --shell "$BOX")"
    click_at "$((X + 20)) $((Y + 20))"
    focus "$BOX"
    keys Return
    wait_until 10 window_named_gone Tellarc || check_failed "the message box did not close on Enter"
}
