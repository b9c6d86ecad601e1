# fonts: an RTF file whose runs use 10,000 font families, and one of 40,000 runs whose formats collide in a hash, open with the window answering.
#
# Both shapes once cost the viewer time that grew faster than the file: each
# new format compared against every earlier one. Each file is given to a
# viewer of its own as `tellarc FILE`; the ping probe (lib/probe.sh) runs
# from the moment the window shows until the file's last line is there.

# shellcheck source=/dev/null
source "$HERE/lib/large.sh"

readonly FAMILIES=10000 RUNS=40000
# Files of half a megabyte to a megabyte and a half: their window shows as
# soon as a small file's would on a busy machine.
readonly WINDOW_LIMIT_S=3
# The window answers as a working window does (see large-open.sh).
readonly ANSWER_LIMIT_MS=500
# A bound that ends the wait, not a speed target.
readonly LOAD_LIMIT_S=30

scenario() {
    export XDG_STATE_HOME=$S/state
    make_file fonts "$FAMILIES" "$S/fonts.rtf"
    say "  [$SCENARIO] fonts.rtf: $(stat -c %s "$S/fonts.rtf") bytes, $FAMILIES font families"
    open_and_watch "$S/fonts.rtf" "LAST LINE $(printf '%09d' "$FAMILIES")" \
        "$WINDOW_LIMIT_S" "$ANSWER_LIMIT_MS" "$LOAD_LIMIT_S"
    stop_viewer
    make_file colliding-runs "$RUNS" "$S/runs.rtf"
    open_and_watch "$S/runs.rtf" "LAST LINE $(printf '%09d' "$RUNS")" \
        "$WINDOW_LIMIT_S" "$ANSWER_LIMIT_MS" "$LOAD_LIMIT_S"
}
