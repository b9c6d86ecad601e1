# regex-limit: Find Next with (a+)+$ over 500 lines of aaa...ab stops soon and says the expression is too complex.
# ctest: RUN_SERIAL TRUE
#
# Each line takes that expression an exponential number of steps to reject;
# the search must give up within about a second, say so in a message box,
# and not hold the window meanwhile (the ping probe of lib/probe.sh runs
# from Find Next until the box is closed).

# shellcheck source=/dev/null
source "$HERE/lib/large.sh"

readonly LINES=500
readonly EXPRESSION='(a+)+$'
# About a second of searching, and the probe's 10 ms interval with room for
# a busy machine.
readonly HOLD_LIMIT_MS=1200
# How long the box may take to show; a bound on the wait, well above the
# hold limit, so that a search that gives up late is still seen.
readonly BOX_LIMIT_S=20

scenario() {
    start_viewer
    make_file regex-lines "$LINES" "$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    focus "$WIN"
    keys ctrl+Home
    keys ctrl+f
    if ! wait_until 20 window_named_shown Find; then
        shot no-find
        fatal "Ctrl+F opened no 'Find' window within 20 s (screen: $SHOT)"
    fi
    local dialog=$FOUND
    # Beside the main window, so that the box does not land on it.
    xdotool windowmove "$dialog" $((WIN_X + WIN_W + 10)) 40 2>/dev/null
    focus "$dialog"
    xdotool type --delay 15 "$EXPRESSION"
    # Alt+X: Regular expression. The toolkit clicks a mnemonic's button after
    # a short animation (100 ms): Return before that would search for the
    # text as typed.
    keys alt+x
    sleep 0.5
    probe_start regex ping
    local asked
    asked=$(now_us)
    keys Return
    if ! wait_until "$BOX_LIMIT_S" box_shown; then
        shot no-box
        check_failed "Find Next with '$EXPRESSION' over $LINES lines of a...ab showed no message" \
            "box within $BOX_LIMIT_S s (viewer $(viewer_state); screen: $SHOT)"
    else
        say "  [$SCENARIO] a box showed $((($(now_us) - asked) / 1000)) ms after Find Next"
        read_box
        [[ $BOX_TEXT == *toocomplex* ]] ||
            check_failed "Find Next with '$EXPRESSION' over $LINES lines of a...ab: the box does" \
                "not say the expression is too complex; it reads '$BOX_TEXT' (screen: $SHOT)"
        close_box
    fi
    probe_check regex "Find Next with '$EXPRESSION' over $LINES lines of a...ab" "$HOLD_LIMIT_MS"
    viewer_alive || fatal "the viewer ended; its log:$(echo; show "$VIEWER_LOG")"
}
