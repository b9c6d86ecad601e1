# Whether the viewer's window answers: a probe asks the viewer's event loop
# again and again and records the longest time it went without an answer.
#
# The X server answers a window's name, geometry and properties by itself,
# even while the program behind it is stopped, so those prove nothing. The
# probe (tellarc-e2e-probe, built from probe/answer_probe.cpp) asks for things
# only the program's own loop can answer:
#   ping       a _NET_WM_PING to the main window WIN, which the toolkit sends
#              back from its event loop (how window managers see "not
#              responding"); needs nothing from the user and works from the
#              moment the window is mapped;
#   clipboard  the CLIPBOARD selection converted to TARGETS; the viewer must
#              own it (take_clipboard), and keeps it until another program
#              takes it over (clipboard_set does).
#
#   probe_start NAME [ping|clipboard] [INTERVAL_MS]   (default: ping, 10 ms)
#   ...the steps to watch...
#   probe_stop NAME        PROBE_WORST_MS, PROBE_ANSWERS, PROBE_REFUSED, PROBE_WORST_RTT_MS
#   probe_check NAME WHAT LIMIT_MS
#
# The worst gap counts from the start to the first answer and from the last
# answer to the stop, so a viewer that never answered, or still hangs at the
# stop, shows. The gap includes the interval between requests.

declare -gA PROBE_PIDS=() PROBE_LOGS=()

find_probe() {
    PROBE=${TELLARC_E2E_PROBE:-$BUILD_DIR/tests/e2e/probe/tellarc-e2e-probe}
    [ -x "$PROBE" ] ||
        fatal "the probe $PROBE is not built (cmake --build ... --target tellarc-e2e-probe)"
}

probe_start() {
    local name=$1 mode=${2:-ping} interval=${3:-10} what=()
    find_probe
    [ -z "${PROBE_PIDS[$name]:-}" ] || fatal "probe_start: a probe '$name' already runs"
    case $mode in
        ping) what=(ping "$WIN") ;;
        clipboard) what=(selection CLIPBOARD) ;;
        *) fatal "probe_start: unknown mode '$mode'" ;;
    esac
    PROBE_LOGS[$name]=$S/probe-$name.log
    "$PROBE" "${what[@]}" --interval "$interval" >"${PROBE_LOGS[$name]}" 2>"${PROBE_LOGS[$name]}.err" &
    PROBE_PIDS[$name]=$!
    HELPER_PIDS+=("$!")
}

# probe_stop NAME: ends the probe and reads its summary; says it in the log.
probe_stop() {
    local name=$1 pid=${PROBE_PIDS[$1]:-} summary
    [ -n "$pid" ] || fatal "probe_stop: no probe '$name' runs"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    helper_reaped "$pid"
    unset "PROBE_PIDS[$name]"
    summary=$(grep '^summary ' "${PROBE_LOGS[$name]}")
    [ -n "$summary" ] ||
        fatal "the probe '$name' printed no summary; its errors:$(echo; show "${PROBE_LOGS[$name]}.err")"
    PROBE_ANSWERS=$(probe_field answers "$summary")
    PROBE_REFUSED=$(probe_field refused "$summary")
    PROBE_WORST_MS=$(probe_field worst_gap_ms "$summary")
    PROBE_WORST_MS=${PROBE_WORST_MS%.*}
    PROBE_WORST_RTT_MS=$(probe_field worst_round_trip_ms "$summary")
    PROBE_WORST_RTT_MS=${PROBE_WORST_RTT_MS%.*}
    say "  [$SCENARIO] probe $name: $PROBE_ANSWERS answers, $PROBE_REFUSED refused," \
        "worst gap $PROBE_WORST_MS ms, worst round trip $PROBE_WORST_RTT_MS ms"
}
probe_field() { grep -o "$1=[0-9.]*" <<<"$2" | cut -d= -f2; }

# probe_check NAME WHAT LIMIT_MS: stops the probe NAME; a failure when the
# viewer went more than LIMIT_MS without answering, or never answered.
probe_check() {
    probe_stop "$1"
    if [ "$PROBE_ANSWERS" -eq 0 ]; then
        shot "unanswered-$1"
        check_failed "$2: the window never answered the $1 probe (viewer $(viewer_state);" \
            "screen: $SHOT)"
    elif [ "$PROBE_WORST_MS" -gt "$3" ]; then
        check_failed "$2: the window went $PROBE_WORST_MS ms without answering, more than" \
            "$3 ms (the probe's log: ${PROBE_LOGS[$1]})"
    fi
}

# probe_first_answer_us NAME: when the probe NAME was first answered (the
# wall clock in microseconds, as now_us), or nothing yet.
probe_first_answer_us() { awk '$1 == "answer" { print $2; exit }' "${PROBE_LOGS[$1]}"; }

# probe_answered NAME: succeeds once the probe NAME had an answer.
probe_answered() { grep -q '^answer ' "${PROBE_LOGS[$1]}"; }
# probe_answered_since NAME US: succeeds once the probe NAME had an answer
# after the moment US (the wall clock in microseconds, as now_us).
probe_answered_since() {
    awk -v us="$2" '$1 == "answer" && $2 > us { f = 1; exit } END { exit !f }' "${PROBE_LOGS[$1]}"
}

# take_clipboard: the viewer copies its first line, so that it owns the
# clipboard for the clipboard probe; the view goes back to the end.
take_clipboard() {
    local before="the viewer copied nothing"
    printf '%s' "$before" | xclip -selection clipboard -i >/dev/null 2>&1
    focus "$WIN"
    keys ctrl+Home shift+End ctrl+c ctrl+End
    viewer_owns_clipboard() { [ "$(read_clipboard)" != "$before" ]; }
    wait_until 30 viewer_owns_clipboard ||
        fatal "the viewer did not take the clipboard within 30 s of Ctrl+C (viewer $(viewer_state))"
}

# caught_up [WHAT]: waits until the viewer has handled every key and click
# sent so far, by one ping: X hands the viewer its events in order, so the
# answer comes after them. A message box they opened is mapped by then, and
# a copy they made owns the clipboard. Use it before checking that something
# did NOT happen, instead of a sleep; what the viewer paints later still
# needs a wait for the picture. Ends the scenario when the viewer does not
# answer within 20 s.
caught_up() {
    find_probe
    local log=$S/caught-up.log
    if ! timeout 20 "$PROBE" ping "$WIN" --answers 1 --interval 0 >"$log" 2>&1; then
        shot not-answering
        fatal "the viewer did not answer a ping within 20 s${1:+ after $1} (viewer $(viewer_state);" \
            "screen: $SHOT):$(echo; show "$log")"
    fi
}
