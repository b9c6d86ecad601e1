#!/usr/bin/env bash
# End-to-end desktop tests of the INSTALLED viewer.
#
#   desktop.sh BUILD_DIR [SCENARIO...]        no SCENARIO: all of them
#
# BUILD_DIR is installed into a temporary prefix and its bin/tellarc,
# bin/tellarc-send and bin/tellarc-cat are what run. Every scenario has its
# own Xvfb, HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and channel (CHANNEL).
# No window manager runs, so the test gives the keyboard focus itself
# (xdotool windowfocus) and then presses keys through XTEST, as a keyboard
# would.
#
# A scenario is a file scenarios/NAME.sh that defines the function
# `scenario`; its first comment line says what it checks. The helpers they
# share are in lib/. CTest runs each scenario as its own test.
#
# Exit status: 0 passed, 1 failed, 77 skipped (Xvfb or xdotool missing, or,
# for a scenario on the default channel, RozarEver held by a process this
# test did not start).
# On failure, or with TELLARC_E2E_KEEP set, the screenshots and logs are
# kept; their folder is printed.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for lib in common channel x document preview probe; do
    # shellcheck source=/dev/null
    source "$HERE/lib/$lib.sh"
done

ALL_SCENARIOS=()
for file in "$HERE"/scenarios/*.sh; do
    name=${file##*/}
    ALL_SCENARIOS+=("${name%.sh}")
done

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    say "usage: desktop.sh BUILD_DIR [SCENARIO...]" >&2
    say "scenarios:" >&2
    for name in "${ALL_SCENARIOS[@]}"; do
        say "  $(head -1 "$HERE/scenarios/$name.sh" | sed 's/^# //')" >&2
    done
    exit 2
fi
BUILD_DIR=$(cd "$1" && pwd)
shift
SCENARIOS=("$@")
[ ${#SCENARIOS[@]} -eq 0 ] && SCENARIOS=("${ALL_SCENARIOS[@]}")
for name in "${SCENARIOS[@]}"; do
    case " ${ALL_SCENARIOS[*]} " in
        *" $name "*) ;;
        *) say "unknown scenario '$name'; known: ${ALL_SCENARIOS[*]}" >&2; exit 2 ;;
    esac
done

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "SKIP: $tool is not installed (apt-get install xvfb xdotool)"
        exit 77
    fi
done
missing=()
for tool in import convert xclip xwininfo xprop tesseract; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "FAIL: missing tools: ${missing[*]} (Debian packages imagemagick xclip x11-utils tesseract-ocr)"
    exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tellarc-e2e.XXXXXX") || exit 1
PREFIX=$WORK/prefix
CMAKE=${TELLARC_CMAKE:-cmake}
if ! "$CMAKE" --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
    say "FAIL: '$CMAKE --install $BUILD_DIR --prefix $PREFIX' failed; is the viewer built?"
    sed 's/^/  | /' "$WORK/install.log" | tail -20
    say "Logs kept in $WORK"
    exit 1
fi
for exe in tellarc tellarc-send tellarc-cat; do
    if [ ! -x "$PREFIX/bin/$exe" ]; then
        say "FAIL: the install has no bin/$exe (prefix $PREFIX)"
        exit 1
    fi
done

# ---- running -----------------------------------------------------------------------

cleanup_scenario() {
    local rc=$? pid
    stop_all_viewers
    for pid in "${HELPER_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    remove_channels_left
    exit "$rc"
}

run_scenario() {
    (
        SCENARIO=$1
        S=$WORK/$SCENARIO
        mkdir -p "$S"
        trap cleanup_scenario EXIT
        private_environment
        new_channel CHANNEL main
        start_x
        # shellcheck source=/dev/null
        source "$HERE/scenarios/$SCENARIO.sh"
        scenario
        if [ ${#FAILURES[@]} -gt 0 ]; then
            say "[$SCENARIO] ${#FAILURES[@]} check(s) failed"
            exit 1
        fi
        exit 0
    )
}

failed=0 passed=0 skipped=0
start=$(now_us)
for name in "${SCENARIOS[@]}"; do
    t0=$(now_us)
    run_scenario "$name"
    rc=$?
    secs=$(( ($(now_us) - t0) / 1000000 ))
    case $rc in
        0) passed=$((passed + 1)); say "PASS $name (${secs} s)" ;;
        77) skipped=$((skipped + 1)); say "SKIP $name" ;;
        *) failed=$((failed + 1)); say "FAIL $name (${secs} s); screenshots and logs: $WORK/$name" ;;
    esac
done
say "desktop tests: $passed passed, $failed failed, $skipped skipped in $(( ($(now_us) - start) / 1000000 )) s"
if [ "$failed" -gt 0 ]; then
    say "Screenshots and logs kept in $WORK"
    exit 1
fi
if [ -n "${TELLARC_E2E_KEEP:-}" ]; then
    say "Screenshots and logs kept in $WORK (TELLARC_E2E_KEEP is set)"
else
    rm -rf "$WORK"
fi
[ "$passed" -eq 0 ] && exit 77
exit 0
