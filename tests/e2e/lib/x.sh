# The X server, the viewer's process and its windows: keys, clicks,
# screenshots, colours and OCR.

readonly SCREEN_W=1280 SCREEN_H=1024
readonly PARK_X=$((SCREEN_W - 10)) PARK_Y=$((SCREEN_H - 14))   # the pointer waits here, off the window

XVFB_PID=
VIEWER_PID=
WIN=
SHOT=
SHOT_N=0

start_x() {
    # A server started again after a refusal must not be taken for the old
    # one: the file would still hold the old number until the new one writes.
    rm -f "$S/display"
    Xvfb -displayfd 3 -screen 0 ${SCREEN_W}x${SCREEN_H}x24 -nolisten tcp 3>"$S/display" >>"$S/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until 60 test -s "$S/display" ||
        fatal "Xvfb did not start within 60 s: $(tail -3 "$S/xvfb.log")"
    local number
    wait_until 10 display_number_written || fatal "Xvfb wrote no display number: $(tail -3 "$S/xvfb.log")"
    number=$(head -1 "$S/display")
    DISPLAY=":$number"
    export DISPLAY
    wait_until 30 x_answers || fatal "Xvfb on $DISPLAY does not answer"
    xdotool mousemove "$PARK_X" "$PARK_Y"
}
x_answers() { xwininfo -root >/dev/null 2>&1; }
# The number and its line end are written at once, but the file may be seen
# between its making and the write.
display_number_written() { grep -qE '^[0-9]+$' "$S/display" 2>/dev/null; }

# Windows mapped on the screen, as an xev on the root window logs them.
# x_mark NAME changes a property of the root window; the X server reports
# that after everything that happened before it, so once the mark is in the
# log, so is all that came earlier.
start_map_watch() {
    MAP_LOG=$S/xev.log
    xev -root -event substructure -event property >"$MAP_LOG" 2>&1 &
    HELPER_PIDS+=("$!")
}
x_mark() {
    # Set again on every try: the first ones may come before xev listens.
    mark_logged() {
        xprop -root -f "_TELLARC_E2E_$1" 8s -set "_TELLARC_E2E_$1" 1 2>/dev/null
        grep -q "(_TELLARC_E2E_$1)" "$MAP_LOG"
    }
    wait_until 10 mark_logged "$1" || fatal "xev logged no change of the root window within 10 s"
}
# maps_between MARK1 MARK2: how many windows were mapped between the marks.
maps_between() {
    awk -v a="(_TELLARC_E2E_$1)" -v b="(_TELLARC_E2E_$2)" '
        index($0, a) { on = 1 } index($0, b) { on = 0 } on && /^MapNotify/ { n++ }
        END { print n + 0 }' "$MAP_LOG"
}

private_environment() {
    mkdir -p "$S/home" "$S/config" "$S/runtime" "$S/cache" "$S/shots" "$S/out"
    chmod 700 "$S/runtime"
    export HOME=$S/home XDG_CONFIG_HOME=$S/config XDG_RUNTIME_DIR=$S/runtime XDG_CACHE_HOME=$S/cache
    # test.sh sets offscreen for the unit tiers; these tests need the real X client.
    export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 NO_AT_BRIDGE=1
    # One thread makes the OCR several times faster on a busy machine.
    export OMP_THREAD_LIMIT=1
    unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI \
        SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION
}

# Every viewer this scenario started, so that the cleanup ends them all.
VIEWER_PIDS=()
VIEWER_RUN=0

# start_viewer [CHANNEL [ARGUMENT...]]: a viewer on CHANNEL ("" for the
# default; without the argument the scenario's own), given the ARGUMENTs.
# Once its main window shows, titled as VIEWER_TITLE says (a pattern; by
# default 'Untitled - Tellarc'), VIEWER_PID, VIEWER_LOG, WIN and the window's
# geometry describe it; LAUNCHED_US is when the viewer was started.
VIEWER_TITLE='^Untitled - Tellarc$'
start_viewer() {
    local channel=${1-$CHANNEL} others=0 pid
    shift $(($# > 0))
    for pid in "${VIEWER_PIDS[@]}"; do process_alive "$pid" && others=$((others + 1)); done
    VIEWER_RUN=$((VIEWER_RUN + 1))
    VIEWER_LOG=$S/viewer-$VIEWER_RUN.log
    launch_viewer "$channel" "$@"
    wait_until 60 window_or_end
    # Once in a CI run the X server answered xwininfo but refused the viewer a
    # moment later; that is the X server, not the viewer: start a fresh one
    # and try once more, saying so in the log. Not while other viewers use
    # the X server: they would go with it.
    # It has happened twice in a row, so a few fresh servers are tried.
    local tries=0
    while ! viewer_alive && [ "$others" -eq 0 ] && [ "$tries" -lt 3 ] &&
        grep -q "could not connect to display" "$VIEWER_LOG"; do
        tries=$((tries + 1))
        wait "$VIEWER_PID" 2>/dev/null
        viewer_reaped
        echo "note: the X server on $DISPLAY refused the viewer; starting a new one" >&2
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        sleep 1
        start_x
        launch_viewer "$channel" "$@"
        wait_until 60 window_or_end
    done
    if ! viewer_alive; then
        local rc=0
        wait "$VIEWER_PID" 2>/dev/null || rc=$?
        viewer_reaped
        fatal "the viewer ended while starting, status $rc; its log:$(echo; show "$VIEWER_LOG")"
    fi
    [ -n "$WIN" ] ||
        fatal "no window titled '$VIEWER_TITLE' showed within 60 s; viewer log:$(echo; show "$VIEWER_LOG")"
    window_geometry
}
launch_viewer() {
    channel_words "$1"
    shift
    LAUNCHED_US=$(now_us)
    "$PREFIX/bin/tellarc" "${CHANNEL_WORDS[@]}" "$@" >"$VIEWER_LOG" 2>&1 &
    VIEWER_PID=$!
    VIEWER_PIDS+=("$VIEWER_PID")
    WIN=
}
# Succeeds once the viewer's main window shows (WIN), or the viewer ended.
# The window is looked up by process, as other viewers may show the same title.
window_or_end() {
    viewer_alive || return 0
    WIN=$(windows_of "$VIEWER_PID" "$VIEWER_TITLE" | head -1)
    [ -n "$WIN" ]
}
# windows_of PID TITLE-REGEX: its visible windows so titled. xdotool's --pid
# does not narrow a search by --name, so the process is checked here.
windows_of() {
    local id
    for id in $(xdotool search --onlyvisible --name "$2" 2>/dev/null); do
        [ "$(xprop -id "$id" _NET_WM_PID 2>/dev/null | awk '{ print $NF }')" = "$1" ] && echo "$id"
    done
}

# With more than one viewer: viewer_handle prints what describes the current
# one; use_viewer HANDLE makes that one current again.
viewer_handle() { echo "$VIEWER_PID $WIN $VIEWER_LOG"; }
use_viewer() {
    read -r VIEWER_PID WIN VIEWER_LOG <<<"$1"
    window_geometry
}

# A finished child stays a zombie until waited for, so kill -0 is not enough.
process_alive() {
    [ -n "$1" ] && [ -r "/proc/$1/stat" ] &&
        [ "$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
viewer_alive() { process_alive "$VIEWER_PID"; }
viewer_state() { if viewer_alive; then echo running; else echo ended; fi; }

stop_viewer() {
    [ -n "$VIEWER_PID" ] || return 0
    if viewer_alive; then
        kill "$VIEWER_PID" 2>/dev/null
        wait_until 5 viewer_gone || kill -9 "$VIEWER_PID" 2>/dev/null
    fi
    wait "$VIEWER_PID" 2>/dev/null
    viewer_reaped
}
viewer_gone() { ! viewer_alive; }

# After a wait for the current viewer: its number may now be reused by any
# process, so the cleanup must not signal it.
viewer_reaped() {
    local pid kept=()
    for pid in "${VIEWER_PIDS[@]}"; do [ "$pid" = "$VIEWER_PID" ] || kept+=("$pid"); done
    VIEWER_PIDS=("${kept[@]}")
    VIEWER_PID=
}

stop_all_viewers() {
    local pid
    for pid in "${VIEWER_PIDS[@]}"; do
        VIEWER_PID=$pid
        stop_viewer
    done
}

window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
    WIN_X=$X WIN_Y=$Y WIN_W=$WIDTH WIN_H=$HEIGHT
    GEOM="${WIDTH}x${HEIGHT}+${X}+${Y}"
}

# focus WINDOW: what a window manager does on a click; the keys go there next.
# Asked again until it holds: a window that was just mapped may not take it yet.
focus() {
    focus_on() {
        timeout 2 xdotool windowfocus --sync "$1" >/dev/null 2>&1
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
    }
    wait_until 10 focus_on "$1" ||
        fatal "could not give the keyboard focus to window $1 '$(xdotool getwindowname "$1" 2>/dev/null)'"
}

keys() { xdotool key --delay 40 "$@"; }

shot() {
    SHOT_N=$((SHOT_N + 1))
    SHOT=$(printf '%s/shots/%02d-%s.png' "$S" "$SHOT_N" "$1")
    import -window root "$SHOT" 2>>"$S/import.log" || fatal "import could not take a screenshot"
}

# count_colour IMAGE HEX GEOMETRY: pixels of exactly that colour in the area.
count_colour() {
    convert "$1" -crop "$3" +repage -alpha off -format %c histogram:info:- 2>/dev/null |
        awk -v c="$2" 'toupper($3) == toupper(c) { n += $1 } END { print n + 0 }'
}

# Visible override-redirect windows (menus): "id x y width height" each.
popups() {
    local id info
    for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1 }'); do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q 'Map State: IsViewable' <<<"$info" || continue
        grep -q 'Override Redirect State: yes' <<<"$info" || continue
        awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
             /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
             END { print id, x, y, w, h }' id="$id" <<<"$info"
    done
}
# Visible menus: "id x y width height" each. Tool tips are popups too; the
# toolkit marks them, while a menu opened a second time is marked only
# "normal", so a menu is a popup of some size that is not a tool tip.
menus() {
    local id x y w h
    popups | while read -r id x y w h; do
        { [ "$w" -ge 50 ] && [ "$h" -ge 50 ]; } || continue
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && continue
        echo "$id $x $y $w $h"
    done
}
menu_popup_shown() { MENU=$(menus | head -1); [ -n "$MENU" ]; }
no_menu() { [ -z "$(menus)" ]; }

# Visible top-level windows called NAME that are not menus.
windows_named() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: no' && echo "$id"
    done
}
window_named_shown() { FOUND=$(windows_named "$1" | head -1); [ -n "$FOUND" ]; }
window_named_gone() { [ -z "$(windows_named "$1")" ]; }

# ocr IMAGE GEOMETRY: reads the text in the area once. OCR_TEXT gets it in
# lower case, letters and digits only; ocr_centre then finds words in it.
ocr() {
    OCR_X=${2#*+}
    OCR_Y=${OCR_X#*+}
    OCR_X=${OCR_X%%+*}
    convert "$1" -crop "$2" +repage -colorspace Gray -resize 300% "$S/ocr.png" 2>/dev/null
    tesseract "$S/ocr.png" - --psm 11 tsv >"$S/ocr.tsv" 2>/dev/null
    OCR_TEXT=$(awk -F'\t' 'NR > 1 && $12 != "" { printf "%s", $12 }' "$S/ocr.tsv" |
        tr '[:upper:]' '[:lower:]' | tr -cd 'a-z0-9')
}

# ocr_centre REGEX: screen position "x y" of the first word of the last ocr
# that matches REGEX (lower case).
ocr_centre() {
    awk -F'\t' -v re="$1" -v ox="$OCR_X" -v oy="$OCR_Y" \
        'NR > 1 && $12 != "" && tolower($12) ~ re {
             printf "%d %d\n", ox + ($7 + $9 / 2) / 3, oy + ($8 + $10 / 2) / 3; exit }' "$S/ocr.tsv"
}

# click_at "X Y"
click_at() {
    local x=${1% *} y=${1#* }
    xdotool mousemove "$x" "$y" click 1
    sleep 0.2
    xdotool mousemove "$PARK_X" "$PARK_Y"
}

