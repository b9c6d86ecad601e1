#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test tier:
#   formatting and clang-tidy checks over the release build's compile commands;
#   release build + CTest (unit, multi-process, GUI offscreen, X server, print, peer);
#   the channel, receiving and RTF tests again under address + undefined sanitizers;
#   the RTF reader fuzz target for about a minute.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
tellarc_install "${TELLARC_BUILD_PACKAGES[@]}" "${TELLARC_DESKTOP_PACKAGES[@]}" \
    "${TELLARC_TEST_PACKAGES[@]}"

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
echo "== style"
scripts/check-style.sh build/release
if [ -x scripts/print-setup.sh ]; then
    scripts/print-setup.sh start
    trap 'scripts/print-setup.sh stop' EXIT
fi
echo "== tests"
ctest --preset release -j "$jobs" --timeout 600

echo "== sanitizer build (channel, receiving, RTF)"
cmake --preset asan >/dev/null
# Only what the sanitizer pass runs: the channel, the viewer's reader thread
# and queue, and the RTF reader and writer.
cmake --build --preset asan -j "$jobs" --target tellarc_channel_tests tellarc_receive_tests \
    tellarc_rtf_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset asan -j "$jobs" -L 'channel|receive|rtf' --timeout 900

if [ -f fuzz/rtf/CMakeLists.txt ]; then
    echo "== fuzzing the RTF reader"
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$jobs" --target tellarc_rtf_fuzzer
    # The fuzzer's own chatter (libpng complaining about broken pictures) goes
    # to a log; only a failure shows it.
    if ! scripts/run-fuzz.sh build/fuzz "${TELLARC_FUZZ_SECONDS:-60}" >build/fuzz/fuzz.log 2>&1; then
        tail -n 60 build/fuzz/fuzz.log
        echo "The fuzz run failed; the whole log is build/fuzz/fuzz.log." >&2
        exit 1
    fi
    tail -n 3 build/fuzz/fuzz.log
fi
echo "All tests passed."
