# The document in the main window: text in through tellarc-send, out through
# the clipboard; the File menu; leaving with the save prompt.

# CLIPBOARD_TIMEOUT: seconds a read may take (a 10 MiB line takes several).
read_clipboard() { timeout "${CLIPBOARD_TIMEOUT:-5}" xclip -o -selection clipboard 2>/dev/null; }

# Select all and copy in the main window; the clipboard goes to $S/view.txt.
copy_all() {
    focus "$WIN"
    keys ctrl+a ctrl+c
    read_clipboard >"$S/view.txt"
}
view_text_is() { copy_all; cmp -s "$1" "$S/view.txt"; }

# wait_for_view_text FILE: the whole text of the view becomes FILE's content.
wait_for_view_text() {
    if ! wait_until 30 view_text_is "$1"; then
        fatal "the view's text (select all, copy) is not what was sent.
  expected:
$(show "$1")
  seen:
$(show "$S/view.txt")"
    fi
    keys ctrl+End   # drops the selection again
}


# open_file_menu WHEN: Alt+F in the main window; the File menu must drop down.
open_file_menu() {
    focus "$WIN"
    keys alt+f
    if ! wait_until 10 menu_popup_shown; then
        shot no-menu
        fatal "Alt+F ($1) opened no menu within 10 s; visible override-redirect windows:" \
            "'$(popups | tr '\n' ';')' (screen: $SHOT)"
    fi
}

# exit_answering_no: File > Exit, the prompt "Save changes to Untitled?", No.
# Leaves the viewer's exit status in EXIT_STATUS.
exit_answering_no() {
    open_file_menu "to exit"
    keys x
    if ! wait_until 20 window_named_shown Tellarc; then
        shot no-prompt
        fatal "after File > Exit on a modified document no message box appeared" \
            "(viewer $(viewer_state)); screen: $SHOT"
    fi
    local box=$FOUND text
    shot save-prompt
    eval "$(xdotool getwindowgeometry --shell "$box")"
    ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    text=$OCR_TEXT
    case "$text" in
        *savechangestountitled*) ;;
        *) check_failed "the box after File > Exit does not ask 'Save changes to Untitled?';" \
            "its text reads '$text' (screen: $SHOT)" ;;
    esac
    focus "$box"
    keys alt+n
    if ! wait_until 30 viewer_gone; then
        shot still-running
        fatal "the viewer still runs 30 s after answering No (screen: $SHOT)"
    fi
    wait "$VIEWER_PID"
    EXIT_STATUS=$?
    viewer_reaped
}

