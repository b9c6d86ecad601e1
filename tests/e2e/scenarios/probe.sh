# probe: the answer probes see a viewer that answers at once, and a viewer stopped for 2 s as a 2 s gap.
#
# The other scenarios bound how long the viewer may go without answering
# (lib/probe.sh); this one shows that the probes measure the viewer's own
# event loop and not the X server, which goes on answering for a stopped
# program.

# An idle viewer answers a request within milliseconds; this leaves room for
# a busy shared machine.
readonly IDLE_LIMIT_MS=500
# How long the viewer is stopped, and how far the gap may stray from it:
# the interval between requests and a busy machine add a little.
readonly STOP_MS=2000 STOP_SLACK_MS=700

scenario() {
    start_viewer
    printf 'First line, copied for the clipboard probe\nSecond line\n' >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    take_clipboard

    probe_start ping ping
    probe_start clipboard clipboard
    sleep 1
    probe_check ping "an idle viewer" "$IDLE_LIMIT_MS"
    probe_check clipboard "an idle viewer" "$IDLE_LIMIT_MS"

    probe_start ping ping
    probe_start clipboard clipboard
    local name
    # Both answer before the stop, so each measures the stop from an answer.
    both_since() {
        for name in ping clipboard; do probe_answered_since "$name" "$1" || return 1; done
    }
    wait_until 10 both_since 0 || fatal "the probes had no answer within 10 s of their start"
    kill -STOP "$VIEWER_PID"
    sleep "$(printf '%d.%03d' $((STOP_MS / 1000)) $((STOP_MS % 1000)))"
    # While stopped, the X server still tells the window's name.
    [ "$(xdotool getwindowname "$WIN" 2>/dev/null)" = "Untitled - Tellarc" ] ||
        check_failed "the X server did not tell the stopped viewer's window name"
    local continued
    continued=$(now_us)
    kill -CONT "$VIEWER_PID"
    # An answer after the stop ends the gap the stop made.
    wait_until 10 both_since "$continued" ||
        check_failed "the probes had no answer within 10 s of the viewer's SIGCONT"
    for name in ping clipboard; do
        probe_stop "$name"
        if [ "$PROBE_WORST_MS" -lt "$STOP_MS" ] ||
            [ "$PROBE_WORST_MS" -gt $((STOP_MS + STOP_SLACK_MS)) ]; then
            check_failed "the viewer was stopped for $STOP_MS ms, but the $name probe's worst gap" \
                "is $PROBE_WORST_MS ms (log: ${PROBE_LOGS[$name]})"
        fi
        [ "$PROBE_REFUSED" -eq 0 ] ||
            check_failed "the $name probe had $PROBE_REFUSED requests refused (log: ${PROBE_LOGS[$name]})"
    done
    viewer_alive || fatal "the viewer ended during the scenario; its log:$(echo; show "$VIEWER_LOG")"
}
