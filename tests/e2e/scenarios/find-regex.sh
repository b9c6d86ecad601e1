# find-regex: Highlight all marks every match of a regular expression, Find Next selects the first, closing clears the marks, a broken expression is reported.

# The colour CMatchHighlighter paints marks with.
readonly MARK_COLOUR=FFFF00

# marked_regions IMAGE GEOMETRY: how many separate areas of the mark colour the
# area holds; specks do not count. Marks on neighbouring lines would touch, so
# the text puts a blank line between lines with matches.
marked_regions() {
    convert "$1" -crop "$2" +repage -alpha off -fill black +opaque "#$MARK_COLOUR" \
        -fill white -opaque "#$MARK_COLOUR" -type bilevel \
        -define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
        awk '$NF ~ /^(gray\(255\)|srgb\(255,255,255\)|white)$/ && $(NF - 1) >= 40 { n++ }
             END { print n + 0 }'
}
# marks_are N: the text area shows N marks. Screens taken while waiting are
# overwritten; a failure keeps one with shot.
marks_are() {
    import -window root "$S/marks.png" 2>>"$S/import.log" || return 1
    MARKS_SEEN=$(marked_regions "$S/marks.png" "$VIEW_GEOM")
    [ "$MARKS_SEEN" -eq "$1" ]
}

# The text area, the largest pure white area of the empty main window (the
# tool bar's images have yellow in them).
text_area() {
    shot empty
    local w h x y
    read -r w h x y < <(white_areas "$SHOT" | awk '{ print $1 * $2, $0 }' | sort -k1,1nr |
        head -1 | cut -d' ' -f2-)
    [ -n "$w" ] || fatal "no white text area found in the main window $GEOM (screen: $SHOT)"
    VIEW_GEOM="${w}x${h}+$((WIN_X + x))+$((WIN_Y + y))"
}

# open_find: Ctrl+F in the main window; DIALOG is the Find window, moved off
# the main window so that it hides no text.
open_find() {
    focus "$WIN"
    keys ctrl+f
    if ! wait_until 20 window_named_shown Find; then
        shot no-find
        fatal "Ctrl+F opened no 'Find' window within 20 s (screen: $SHOT)"
    fi
    DIALOG=$FOUND
    xdotool windowmove --sync "$DIALOG" $((WIN_X + WIN_W + 10)) 40 >/dev/null 2>&1 ||
        xdotool windowmove "$DIALOG" $((WIN_X + WIN_W + 10)) 40
    focus "$DIALOG"
}

scenario() {
    start_viewer
    # Narrow enough that the dialog fits beside it.
    xdotool windowsize --sync "$WIN" 760 600 >/dev/null 2>&1
    window_geometry
    text_area
    # Seven matches of id=\d+, two of them on one line, and near misses.
    printf '%s\n\n' "start id=1 and id=22 here" "no match: id= and ID:3 and idx=4" "id=333" \
        "tail id=4444 end" "  id=5" "last id=66 line id=7" >"$S/sent.txt"
    local matches=7
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    focus "$WIN"
    keys ctrl+Home

    open_find
    # Alt+X: Regular expression; Alt+H: Highlight all.
    xdotool type --delay 15 'id=\d+'
    keys alt+x alt+h
    if wait_until 10 marks_are "$matches"; then
        shot highlighted
    else
        shot marks
        check_failed "with 'id=\\d+', Regular expression and Highlight all on," \
            "$MARKS_SEEN areas of the main window are marked, not $matches (screen: $SHOT)"
    fi

    # Find Next selects the first match, the expression's, not the typed text.
    keys Return
    caught_up "Find Next"
    keys Escape
    if ! wait_until 10 window_named_gone Find; then
        shot find-stays
        fatal "Esc did not close the Find dialog (screen: $SHOT)"
    fi
    if ! wait_until 10 marks_are 0; then
        shot marks
        check_failed "after the Find dialog closed $MARKS_SEEN marked areas stay (screen: $SHOT)"
    fi
    focus "$WIN"
    keys ctrl+c
    clipboard_is_first() { [ "$(read_clipboard)" = "id=1" ]; }
    if ! wait_until 10 clipboard_is_first; then
        check_failed "Find Next with 'id=\\d+' did not select 'id=1'; the clipboard holds" \
            "'$(read_clipboard)'"
    fi

    # The dialog comes back with both boxes on; a broken expression marks
    # nothing and Find Next says why.
    open_find
    xdotool type --delay 15 'id=(\d'
    if ! wait_until 10 marks_are 0; then
        shot marks
        check_failed "the invalid 'id=(\\d' leaves $MARKS_SEEN areas marked (screen: $SHOT)"
    fi
    keys Return
    if ! wait_until 20 window_named_shown Tellarc; then
        shot no-message
        fatal "Find Next with 'id=(\\d' showed no message box (screen: $SHOT)"
    fi
    local box=$FOUND
    shot invalid
    eval "$(xdotool getwindowgeometry --shell "$box")"
    ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    case "$OCR_TEXT" in
        *regularexpressionisnotvalid*missingclosingparenthesis*position6*) ;;
        *) check_failed "the message for 'id=(\\d' reads '$OCR_TEXT', not that the regular" \
            "expression is not valid: missing closing parenthesis at position 6 (screen: $SHOT)" ;;
    esac
    focus "$box"
    keys Return
    wait_until 10 window_named_gone Tellarc ||
        check_failed "the message box did not close on Enter"
}
