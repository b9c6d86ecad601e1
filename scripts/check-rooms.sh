#!/usr/bin/env bash
# The widget line: each room of the viewer may include only its own headers
# and those of the rooms below it, and no room below the user interface may
# include a widget header. Usage: check-rooms.sh  (from anywhere; exits 1 and
# names every include that breaks the rule).
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest first. A module's room is the folder its sources and include/ are in.
rooms=(
    "channel Src/Common/Utilobj"
    "receive app/receive"
    "history app/history"
    "rtf app/rtf"
    "find app/find"
    "base app/base"
    "document app/document"
    "settings app/settings"
    "ui app/ui"
    "program app/program"
)
widget_line=ui  # this room and those above it may use widgets

# Widget headers are those of the toolkit's widget and printing modules.
qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || true)
[ -d "$qt_headers" ] || qt_headers=/usr/include/x86_64-linux-gnu/qt6
if [ ! -d "$qt_headers/QtWidgets" ]; then
    echo "check-rooms: the toolkit's headers are not under $qt_headers" >&2
    exit 1
fi

declare -A level_of_room owner_of_header
n=0
for entry in "${rooms[@]}"; do
    read -r room dir <<<"$entry"
    level_of_room[$room]=$n
    n=$((n + 1))
    while IFS= read -r header; do
        owner_of_header[$(basename "$header")]=$room
    done < <(find "$dir" -name '*.h')
done

failed=0
for entry in "${rooms[@]}"; do
    read -r room dir <<<"$entry"
    level=${level_of_room[$room]}
    below_line=$((level < level_of_room[$widget_line]))
    while IFS= read -r file; do
        while IFS= read -r line; do
            lineno=${line%%:*}
            include=${line#*:}
            if [[ $include =~ ^#include[[:space:]]*\"([^\"]+)\" ]]; then
                name=$(basename "${BASH_REMATCH[1]}")
                owner=${owner_of_header[$name]:-}
                [ -n "$owner" ] || continue  # generated (moc) or a test's own
                if ((level_of_room[$owner] > level)); then
                    echo "$file:$lineno: the $room room includes $name of the $owner room above it"
                    failed=1
                fi
            elif ((below_line)) && [[ $include =~ ^#include[[:space:]]*\<([^\>]+)\> ]]; then
                header=${BASH_REMATCH[1]}
                module=${header%%/*}
                [ "$module" != "$header" ] || module=""
                if [[ $module == QtWidgets || $module == QtPrintSupport ]] ||
                    [ -e "$qt_headers/QtWidgets/$header" ] ||
                    [ -e "$qt_headers/QtPrintSupport/$header" ]; then
                    echo "$file:$lineno: the $room room is below the widget line but includes <$header>"
                    failed=1
                fi
            fi
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" | sed 's/:[[:space:]]*#[[:space:]]*/:#/')
    done < <(find "$dir" \( -name '*.h' -o -name '*.cpp' \))
done
if ((failed)); then
    echo "check-rooms: see the rooms in app/CMakeLists.txt and docs/structure.md" >&2
    exit 1
fi
echo "check-rooms: every room includes only itself and the rooms below it"
