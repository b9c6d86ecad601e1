#!/usr/bin/env bash
# Runs the RTF reader's fuzz target for a given time and fails if it finds
# a crash, a sanitizer report, a leak, a hang or a broken round trip.
#   scripts/run-fuzz.sh BUILD_DIR SECONDS
# The seeds are copied to a scratch directory, so the inputs the run
# generates never land in the source tree; a failing input is kept under
# BUILD_DIR/fuzz-artifacts/.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
fuzzer="$build/fuzz/rtf/tellarc_rtf_fuzzer"
if [ ! -x "$fuzzer" ]; then
    echo "no fuzz target at $fuzzer; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tellarc-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp "$root"/fuzz/rtf/corpus/* "$work/corpus/"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One input is at most 64 KiB; a run over 10 s or 2 GiB counts as a failure.
"$fuzzer" \
    -max_total_time="$seconds" \
    -max_len=65536 \
    -rss_limit_mb=2048 \
    -timeout=10 \
    -dict="$root/fuzz/rtf/rtf.dict" \
    -artifact_prefix="$artifacts/" \
    -print_final_stats=1 \
    "$work/corpus"
