#!/usr/bin/env bash
# Style that holds by itself: every C++ file as .clang-format lays it out,
# every room of the viewer on its side of the widget line (check-rooms.sh),
# and no finding of .clang-tidy's checks in app/, Src/ and tools/.
#   check-style.sh BUILD_DIR     (BUILD_DIR holds compile_commands.json)
#   check-style.sh --fix         (formats the tree in place; no tidy run)
# clang-tidy takes minutes over the whole tree, so it looks at all of it only
# in CI (TELLARC_CI or CI set, as .ci/run does) or with TELLARC_TIDY=all;
# otherwise at the sources changed since this branch left main (committed or
# not) and at the sources that include a changed header. TELLARC_TIDY=changed
# asks for that in CI too.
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

# ---- clang-tidy -------------------------------------------------------------------

# The sources clang-tidy checks: the Windows backend is not built here, so it
# has no compile command.
tidy_sources() { git ls-files 'app/*.cpp' 'Src/*.cpp' 'tools/*.cpp' | grep -v 'Win32\.cpp$'; }

# The commit this branch left main at: the upstream's, else origin/main's,
# else main's merge base with HEAD.
branch_base() {
    local ref
    for ref in '@{upstream}' origin/main main; do
        git rev-parse --verify --quiet "$ref^{commit}" >/dev/null 2>&1 || continue
        git merge-base HEAD "$ref" 2>/dev/null && return 0
    done
    return 1
}

# changed_sources BASE: the sources to check for a change since BASE. A
# changed header brings every source whose compilation reads it, as ninja
# recorded (its findings show through the sources that include it).
changed_sources() {
    local changed headers
    changed=$({
        git diff --name-only --diff-filter=d "$1" -- 'app/' 'Src/' 'tools/'
        git ls-files --others --exclude-standard -- 'app/' 'Src/' 'tools/'
    } | sort -u)
    headers=$(grep '\.h$' <<<"$changed" || true)
    {
        grep '\.cpp$' <<<"$changed" || true
        # ninja -t deps lists each object, then what its compilation read,
        # the source first.
        [ -z "$headers" ] || ninja -C "$build_dir" -t deps 2>/dev/null | python3 -c '
import os, sys
build, root = os.path.abspath(sys.argv[1]), os.getcwd()
headers = {os.path.join(root, h) for h in sys.argv[2].split()}
source = None
for line in sys.stdin:
    if not line.strip():
        continue
    if not line[0].isspace():
        source = ""
        continue
    path = os.path.normpath(os.path.join(build, line.strip()))
    if source == "":
        source = path
    elif path in headers:
        print(os.path.relpath(source, root))
' "$build_dir" "$headers"
    } | sort -u | comm -12 <(tidy_sources | sort) -
}

scope=${TELLARC_TIDY:-}
if [ -z "$scope" ]; then
    case "${TELLARC_CI:-${CI:-}}" in
        '' | 0 | false | no) scope=changed ;;
        *) scope=all ;;
    esac
fi
if [ "$scope" = changed ] && ! base=$(branch_base); then
    echo "(no main branch to compare with: clang-tidy checks the whole tree)"
    scope=all
fi
case $scope in
    all)
        echo "== clang-tidy (the whole tree)"
        mapfile -t tidy_files < <(tidy_sources)
        ;;
    changed)
        mapfile -t tidy_files < <(changed_sources "$base" | sort -u)
        echo "== clang-tidy (${#tidy_files[@]} source(s) changed since $(git rev-parse --short "$base");" \
            "TELLARC_TIDY=all checks the whole tree)"
        ;;
    *)
        echo "TELLARC_TIDY is '$scope'; it takes 'all' or 'changed'." >&2
        exit 2
        ;;
esac

if [ ${#tidy_files[@]} -gt 0 ]; then
    log=$(mktemp)
    # One file per clang-tidy, the largest first, so that no core idles
    # while one long file finishes last.
    if ! wc -c "${tidy_files[@]}" | awk '$2 != "total"' | sort -rn | awk '{ print $2 }' |
            xargs -P "$(nproc)" -n 1 clang-tidy -p "$build_dir" --quiet >"$log" 2>&1; then
        grep -E '(error|warning):' "$log" | grep -v 'warnings generated' | head -n 40 >&2
        rm -f "$log"
        echo "clang-tidy found the above; see .clang-tidy for the checks." >&2
        exit 1
    fi
    rm -f "$log"
fi
echo "style clean"
