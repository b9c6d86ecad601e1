#!/usr/bin/env bash
# Opening RTF logs of 4, 8, 12 and 16 M characters in the real viewer, beside
# LibreOffice converting the same files, in the same run.
#
#   bench/open/open_bench.sh [--runs N] [--sizes "4 8 12 16"] [--no-libreoffice] BUILD_DIR
#
# BUILD_DIR holds the built viewer (app/tellarc) and the answer probe
# (tests/e2e/probe/tellarc-e2e-probe). Each file, made by
# tests/e2e/make-file.py like the viewer's own save of received lines, is
# opened as `tellarc FILE` under a private Xvfb. Three figures are taken from
# the launch:
#   window  the main window is mapped and answers the ping probe (the
#           toolkit answers it from its event loop);
#   idle    the viewer is done: the probe answered 5 times in a row within
#           20 ms each, and the process used under 5% of a core over 500 ms;
#           the later of the two moments;
#   cpu     the viewer's CPU time (user and system, all threads) by then,
#           which a busy machine changes less than the wall times.
# LibreOffice converts the same file to text (soffice --headless
# --convert-to txt, a private profile made by a first conversion of a tiny
# file, not counted). Printed per size: both times, LibreOffice's, their
# ratios, and the time per million characters, whose spread across the sizes
# shows whether opening is linear. With --runs N, min / median / max, the
# ratios taken within each run.
# A figure, not a test: the exit status is 0 unless something failed to run.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
RUNS=1
SIZES=(4 8 12 16)
LIBREOFFICE=1
# A bound on one open, so that a viewer that never settles gives "timeout".
DEADLINE_S=180
# What "answers fast" and "CPU idle" mean for the idle time.
readonly FAST_ANSWERS=5 FAST_MS=20 IDLE_WINDOW_MS=500 IDLE_CPU_PERCENT=5

usage() {
    sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        --sizes) read -ra SIZES <<<"$2"; shift 2 ;;
        --no-libreoffice) LIBREOFFICE=0; shift ;;
        --deadline) DEADLINE_S=$2; shift 2 ;;
        -h | --help) usage ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -eq 1 ] && [ -d "$1" ] || usage
BUILD_DIR=$(cd "$1" && pwd)
VIEWER=$BUILD_DIR/app/tellarc
PROBE=$BUILD_DIR/tests/e2e/probe/tellarc-e2e-probe
for exe in "$VIEWER" "$PROBE"; do
    [ -x "$exe" ] || { echo "open_bench: $exe is not built" >&2; exit 1; }
done
for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "open_bench: $tool is missing" >&2; exit 1; }
done
if [ "$LIBREOFFICE" -eq 1 ] && ! command -v soffice >/dev/null; then
    echo "open_bench: soffice is missing (apt-get install libreoffice-writer), or use --no-libreoffice" >&2
    exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tellarc-open-bench.XXXXXX")
XVFB_PID=
VIEWER_PID=
PROBE_PID=
cleanup() {
    local pid
    for pid in "$PROBE_PID" "$VIEWER_PID" "$XVFB_PID"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "open_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$WORK/display")"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 NO_AT_BRIDGE=1
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_STATE_HOME=$WORK/state XDG_CACHE_HOME=$WORK/cache
export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
CHANNEL=tellarc-bench-open.$$

# cpu_ticks PID: user and system time of the process, in clock ticks.
cpu_ticks() {
    local stat
    read -r stat <"/proc/$1/stat" 2>/dev/null || return 1
    stat=${stat##*) }
    read -ra f <<<"$stat"
    echo $((f[11] + f[12]))
}
TICK_MS=$((1000 / $(getconf CLK_TCK)))

# open_once FILE: WINDOW_MS and IDLE_MS from the launch (or "timeout").
open_once() {
    local file=$1 launched win="" deadline
    WINDOW_MS=timeout IDLE_MS=timeout CPU_MS=timeout
    launched=$(now_us)
    deadline=$((launched + DEADLINE_S * 1000000))
    "$VIEWER" --channel "$CHANNEL" "$file" >"$WORK/viewer.log" 2>&1 &
    VIEWER_PID=$!
    while [ -z "$win" ] && [ "$(now_us)" -lt "$deadline" ] && kill -0 "$VIEWER_PID" 2>/dev/null; do
        win=$(xdotool search --onlyvisible --name ' - Tellarc$' 2>/dev/null | head -1)
        [ -n "$win" ] || sleep 0.02
    done
    if [ -n "$win" ]; then
        "$PROBE" ping "$win" --interval 10 >"$WORK/probe.log" 2>&1 &
        PROBE_PID=$!
        # CPU samples "time_us ticks", every 50 ms, until idle or the deadline.
        local samples=() t ticks fast_at="" idle_at="" first
        while [ "$(now_us)" -lt "$deadline" ] && kill -0 "$VIEWER_PID" 2>/dev/null; do
            t=$(now_us)
            ticks=$(cpu_ticks "$VIEWER_PID") || break
            samples+=("$t $ticks")
            first=$(awk '$1 == "answer" { print $2; exit }' "$WORK/probe.log")
            [ -n "$first" ] && [ "$WINDOW_MS" = timeout ] && WINDOW_MS=$(((first - launched) / 1000))
            [ -z "$fast_at" ] && fast_at=$(awk -v n="$FAST_ANSWERS" -v ms="$FAST_MS" '
                $1 == "answer" { if ($3 < ms * 1000) { if (run++ == 0) at = $2; if (run >= n) { print at; exit } } else run = 0 }' \
                "$WORK/probe.log")
            [ -z "$idle_at" ] && idle_at=$(cpu_idle_since "${samples[@]}")
            if [ -n "$fast_at" ] && [ -n "$idle_at" ]; then
                IDLE_MS=$((((fast_at > idle_at ? fast_at : idle_at) - launched) / 1000))
                CPU_MS=$((ticks * TICK_MS))
                break
            fi
            sleep 0.05
        done
        kill "$PROBE_PID" 2>/dev/null
        wait "$PROBE_PID" 2>/dev/null
        PROBE_PID=
    fi
    kill "$VIEWER_PID" 2>/dev/null
    wait "$VIEWER_PID" 2>/dev/null
    VIEWER_PID=
    rm -f "/dev/shm/$CHANNEL"
}

# cpu_idle_since SAMPLE...: the start of the first IDLE_WINDOW_MS in which the
# process used under IDLE_CPU_PERCENT of a core, if there is one yet.
cpu_idle_since() {
    printf '%s\n' "$@" | awk -v win="$IDLE_WINDOW_MS" -v pct="$IDLE_CPU_PERCENT" -v tick="$TICK_MS" '
        { t[NR] = $1; c[NR] = $2 }
        END {
            j = 1
            for (i = 1; i <= NR; i++) {
                while (j < i && t[i] - t[j] > win * 1000) j++
                if (j > 1 && t[i] - t[j - 1] >= win * 1000) {
                    # The window from sample j-1 to i spans at least win ms.
                    if ((c[i] - c[j - 1]) * tick * 100 <= pct * (t[i] - t[j - 1]) / 1000) { print t[j - 1]; exit }
                }
            }
        }'
}

libreoffice_ms() {
    local start
    start=$(now_us)
    soffice -env:UserInstallation="file://$WORK/lo-profile" --headless --convert-to txt:Text \
        --outdir "$WORK/lo-out" "$1" >"$WORK/lo.log" 2>&1 || { echo failed; return; }
    echo $((($(now_us) - start) / 1000))
}

echo "Opening RTF logs (80 characters a line, dark red) in $VIEWER; $RUNS run(s)"
for m in "${SIZES[@]}"; do
    python3 "$ROOT/tests/e2e/make-file.py" rtf-log $((m * 1000000)) "$WORK/log-${m}M.rtf" ||
        { echo "open_bench: make-file.py failed" >&2; exit 1; }
done
if [ "$LIBREOFFICE" -eq 1 ]; then
    printf '{\\rtf1 warm-up\\par}\n' >"$WORK/warm-up.rtf"
    echo "LibreOffice profile and first start: $(libreoffice_ms "$WORK/warm-up.rtf") ms (not counted)"
fi

# RESULTS[run,M]: "window idle cpu LibreOffice" in ms, or "timeout" / "-".
declare -A RESULTS=()
FIGURES=(window idle cpu LibreOffice)
for ((run = 1; run <= RUNS; run++)); do
    printf '\nrun %d\n%7s %10s %10s %10s %12s %10s %10s %12s %12s\n' "$run" "M chars" "window ms" \
        "idle ms" "cpu ms" "LibreOffice" "window/LO" "idle/LO" "window ms/M" "idle ms/M"
    for m in "${SIZES[@]}"; do
        open_once "$WORK/log-${m}M.rtf"
        lo=-
        [ "$LIBREOFFICE" -eq 1 ] && lo=$(libreoffice_ms "$WORK/log-${m}M.rtf")
        RESULTS[$run,$m]="$WINDOW_MS $IDLE_MS $CPU_MS $lo"
        awk -v m="$m" -v w="$WINDOW_MS" -v i="$IDLE_MS" -v c="$CPU_MS" -v lo="$lo" '
            function ratio(a, b) { return (a + 0 > 0 && b + 0 > 0) ? sprintf("%.2f", a / b) : "-" }
            function per(a) { return (a + 0 > 0) ? sprintf("%.0f", a / m) : "-" }
            BEGIN { printf "%7d %10s %10s %10s %12s %10s %10s %12s %12s\n", m, w, i, c, lo,
                ratio(w, lo), ratio(i, lo), per(w), per(i) }'
    done
done

# value RUN M FIGURE: one figure of one open, empty unless it is a number.
value() {
    local r k
    read -ra r <<<"${RESULTS[$1,$2]}"
    for k in "${!FIGURES[@]}"; do
        [ "${FIGURES[k]}" = "$3" ] && [[ ${r[k]} =~ ^[0-9]+$ ]] && echo "${r[k]}"
    done
    return 0
}
# stats: "min / median / max" of the numbers on standard input.
stats() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit }
        med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s / %s / %s", v[1], med, v[NR] }'
}
median() { stats | awk -F' / ' '{ print $2 }'; }

# Over the runs: min / median / max of each figure, and of the ratios to
# LibreOffice taken within each run (the load of the machine then weighs on
# both sides alike).
printf '\nsummary over %d run(s): min / median / max\n' "$RUNS"
for m in "${SIZES[@]}"; do
    for name in "${FIGURES[@]}"; do
        printf '%4d M  %-19s %s ms\n' "$m" "$name" \
            "$(for ((run = 1; run <= RUNS; run++)); do value "$run" "$m" "$name"; done | stats)"
    done
    for name in window idle; do
        ratios=$(for ((run = 1; run <= RUNS; run++)); do
            a=$(value "$run" "$m" "$name") b=$(value "$run" "$m" LibreOffice)
            [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }'
        done)
        [ -n "$ratios" ] && printf '%4d M  %-19s %s\n' "$m" "$name/LibreOffice" "$(stats <<<"$ratios")"
    done
done
# Linearity: the median time per million characters at each size, and the
# largest over the smallest (1.00 when the time grows as the size does).
printf '\nlinearity: median ms per M characters at %s M; largest/smallest\n' "${SIZES[*]}"
for name in "${FIGURES[@]}"; do
    per=$(for m in "${SIZES[@]}"; do
        v=$(for ((run = 1; run <= RUNS; run++)); do value "$run" "$m" "$name"; done | median)
        [ -n "$v" ] && [ "$v" != - ] && awk -v v="$v" -v m="$m" 'BEGIN { printf "%.0f\n", v / m }'
    done)
    [ -n "$per" ] || continue
    printf '  %-12s %-28s %s\n' "$name" "$(tr '\n' ' ' <<<"$per")" \
        "$(sort -g <<<"$per" | awk 'NR == 1 { a = $1 } { b = $1 } END { if (a > 0) printf "%.2f", b / a; else print "-" }')"
done
