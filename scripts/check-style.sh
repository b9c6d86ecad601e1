#!/usr/bin/env bash
# Style that holds by itself: every C++ file as .clang-format lays it out,
# every room of the viewer on its side of the widget line (check-rooms.sh),
# and no finding of .clang-tidy's checks in app/, Src/ and tools/.
#   check-style.sh BUILD_DIR     (BUILD_DIR holds compile_commands.json)
#   check-style.sh --fix         (formats the tree in place; no tidy run)
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t cxx_files < <(git ls-files '*.cpp' '*.h')

if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${cxx_files[@]}"
    exit 0
fi
build_dir=${1:?usage: check-style.sh BUILD_DIR | --fix}

echo "== formatting"
if ! clang-format --dry-run --Werror "${cxx_files[@]}" 2>/tmp/tellarc-format.$$; then
    grep -m 20 'error:' /tmp/tellarc-format.$$ >&2 || true
    rm -f /tmp/tellarc-format.$$
    echo "Files differ from .clang-format; 'scripts/check-style.sh --fix' formats them." >&2
    exit 1
fi
rm -f /tmp/tellarc-format.$$

echo "== rooms"
scripts/check-rooms.sh

echo "== clang-tidy"
# The Windows backend is not built here, so it has no compile command.
mapfile -t tidy_files < <(git ls-files 'app/*.cpp' 'Src/*.cpp' 'tools/*.cpp' | grep -v 'Win32\.cpp$')
log=$(mktemp)
if ! printf '%s\n' "${tidy_files[@]}" |
        xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet >"$log" 2>&1; then
    grep -E '(error|warning):' "$log" | grep -v 'warnings generated' | head -n 40 >&2
    rm -f "$log"
    echo "clang-tidy found the above; see .clang-tidy for the checks." >&2
    exit 1
fi
rm -f "$log"
echo "style clean"
