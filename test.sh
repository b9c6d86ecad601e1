#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test tier:
#   formatting and clang-tidy checks over the release build's compile commands
#   (clang-tidy over the whole tree in CI, over the files changed on this
#   branch otherwise; see scripts/check-style.sh);
#   release build + CTest (unit, multi-process, GUI offscreen, X server, print, peer);
#   the channel, receiving, History and RTF tests again under address + undefined sanitizers;
#   the RTF reader fuzz target for about a minute.
# At the end it lists every skipped test with its reason, and the time each
# phase took. In CI (.ci/run sets TELLARC_CI=1; CI=true does too) a skipped
# desktop, print or LibreOffice test fails the run; see scripts/test-report.py.
set -euo pipefail
cd "$(dirname "$0")"

ci=
case "${TELLARC_CI:-${CI:-}}" in
    '' | 0 | false | no) ;;
    *) ci=1 ;;
esac
export TELLARC_CI=$ci

# ---- phases and what is said at the end, also when a phase fails ----------------

phase_names=()
phase_seconds=()
phase_name=
phase_began=
phase() {
    end_phase
    phase_name=$1
    phase_began=$SECONDS
    echo "== $1"
}
end_phase() {
    [ -n "$phase_name" ] || return 0
    phase_names+=("$phase_name")
    phase_seconds+=($((SECONDS - phase_began)))
    phase_name=
}

print_setup_started=
test_packages_pid=
skips_reported=
test_builds=()
finish() {
    local rc=$? i
    if [ -n "$test_packages_pid" ]; then
        kill "$test_packages_pid" 2>/dev/null || true
        wait "$test_packages_pid" 2>/dev/null || true
    fi
    [ -z "$print_setup_started" ] || scripts/print-setup.sh stop || true
    local failed_in=$phase_name
    end_phase
    if [ -z "$skips_reported" ] && [ ${#test_builds[@]} -gt 0 ]; then
        python3 scripts/test-report.py "${test_builds[@]}" || true
    fi
    echo "== time per phase${ci:+ (CI)}"
    for i in "${!phase_names[@]}"; do
        printf '  %-16s %5d s\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
    done
    printf '  %-16s %5d s\n' total "$SECONDS"
    if [ "$rc" -eq 0 ]; then
        echo "All tests passed."
    elif [ -n "$failed_in" ]; then
        echo "test.sh failed in the phase '$failed_in' (status $rc)." >&2
    fi
    exit "$rc"
}
trap finish EXIT

# run_ctest PRESET CTEST-ARGS...: CTest with a JUnit report and the list of
# tests, which scripts/test-report.py reads for the skipped tests.
run_ctest() {
    local preset=$1 build
    shift
    build=$PWD/build/$preset
    rm -rf "$build/test-results" "$build/ctest-junit.xml"
    ctest --preset "$preset" --show-only=json-v1 >"$build/ctest-tests.json"
    test_builds+=("$build")
    ctest --preset "$preset" --output-junit "$build/ctest-junit.xml" "$@"
}

# ---- the run ---------------------------------------------------------------------

phase installs
# shellcheck source=scripts/deps.sh
source scripts/deps.sh
# What the release build needs first. The tools only the checks and the
# tests use install while it builds: on a fresh machine the download then
# costs no time of its own.
tellarc_install "${TELLARC_BUILD_PACKAGES[@]}" "${TELLARC_DESKTOP_PACKAGES[@]}"
missing_test_packages=$(for pkg in "${TELLARC_TEST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
done)
# sudo asks for a password here, not in the middle of the build's output.
[ -z "$missing_test_packages" ] || [ "$(id -u)" -eq 0 ] || sudo -v
mkdir -p build
test_packages_began=$SECONDS
tellarc_install "${TELLARC_TEST_PACKAGES[@]}" >build/test-packages.log 2>&1 &
test_packages_pid=$!

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

phase build
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

phase "installs, rest"
if ! wait "$test_packages_pid"; then
    test_packages_pid=
    cat build/test-packages.log >&2
    echo "Installing the test tools failed; the log is build/test-packages.log." >&2
    exit 1
fi
test_packages_pid=
echo "(the test tools took $((SECONDS - test_packages_began)) s, alongside the build)"

phase style
scripts/check-style.sh build/release

phase tests
if [ -x scripts/print-setup.sh ]; then
    print_setup_started=1
    scripts/print-setup.sh start
fi
run_ctest release -j "$jobs" --timeout 600

phase sanitizer
cmake --preset asan >/dev/null
# Only what the sanitizer pass runs: the channel, the viewer's reader thread
# and queue, the History's index and search (which read any log), and the
# RTF reader and writer.
cmake --build --preset asan -j "$jobs" --target tellarc_channel_tests tellarc_receive_tests \
    tellarc_history_tests tellarc_rtf_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest asan -j "$jobs" -L 'channel|receive|history|rtf' --timeout 900

if [ -f fuzz/rtf/CMakeLists.txt ]; then
    phase fuzz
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
end_phase

skips_reported=1
python3 scripts/test-report.py ${ci:+--ci} "${test_builds[@]}"
