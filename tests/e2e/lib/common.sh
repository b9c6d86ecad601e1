# Shared by every desktop scenario: waiting on conditions and reporting.
# Sourced by desktop.sh, which sets SCENARIO and S (the scenario's folder).

say() { printf '%s\n' "$*"; }

now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds
# or SECONDS have passed; the status says which.
# Waits longer than a second are logged, so slow steps show in the output.
wait_until() {
    local begin end
    begin=$(now_us)
    end=$(( begin + $1 * 1000000 ))
    shift
    while :; do
        if "$@"; then
            log_wait "$begin" "$*"
            return 0
        fi
        if [ "$(now_us)" -ge "$end" ]; then
            log_wait "$begin" "$* (gave up)"
            return 1
        fi
        sleep 0.1
    done
}
log_wait() {
    local ms=$(( ($(now_us) - $1) / 1000 ))
    [ "$ms" -ge 1000 ] && printf '  [%s] waited %d.%d s for %s\n' "${SCENARIO:-}" $((ms / 1000)) $((ms % 1000 / 100)) "$2"
    return 0
}

# A failure that ends the scenario.
fatal() {
    say "FAIL [$SCENARIO]: $*"
    exit 1
}

# A failure that lets the scenario go on, so that one report shows them all.
FAILURES=()
check_failed() {
    FAILURES+=("$*")
    say "FAIL [$SCENARIO]: $*"
}

# Shows text so that line ends and odd bytes are visible.
show() { head -c "${2:-600}" "$1" | cat -A | sed 's/^/  | /'; }


# Background helpers (readers, watchers) that the cleanup ends. Whoever waits
# for one says so, since its number may then be reused by any process.
HELPER_PIDS=()
helper_reaped() {
    local pid kept=()
    for pid in "${HELPER_PIDS[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    HELPER_PIDS=("${kept[@]}")
}
