# The X server, the viewer's process and its windows: keys, clicks,
# screenshots, colours and OCR.

readonly PARK_X=1270 PARK_Y=1010   # the pointer waits here, off the window

XVFB_PID=
VIEWER_PID=
WIN=
SHOT=
SHOT_N=0

start_x() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$S/display" >"$S/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until 20 test -s "$S/display" ||
        fatal "Xvfb did not start within 20 s: $(tail -3 "$S/xvfb.log")"
    DISPLAY=":$(head -1 "$S/display")"
    export DISPLAY
    wait_until 10 x_answers || fatal "Xvfb on $DISPLAY does not answer"
    xdotool mousemove "$PARK_X" "$PARK_Y"
}
x_answers() { xwininfo -root >/dev/null 2>&1; }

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

VIEWER_RUN=0
start_viewer() {
    VIEWER_RUN=$((VIEWER_RUN + 1))
    VIEWER_LOG=$S/viewer-$VIEWER_RUN.log
    "$PREFIX/bin/tellarc" >"$VIEWER_LOG" 2>&1 &
    VIEWER_PID=$!
    # Once in a CI run the X server answered xwininfo but refused the viewer a
    # moment later; that is the X server, not the viewer: start a fresh one
    # and try once more, saying so in the log.
    sleep 0.3
    if ! viewer_alive && grep -q "could not connect to display" "$VIEWER_LOG"; then
        wait "$VIEWER_PID" 2>/dev/null
        echo "note: the X server on $DISPLAY refused the viewer; starting a new one" >&2
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        start_x
        "$PREFIX/bin/tellarc" >"$VIEWER_LOG" 2>&1 &
        VIEWER_PID=$!
    fi
    wait_until 20 main_window_shown ||
        fatal "the window 'Untitled - Tellarc' did not show within 20 s; viewer log:$(echo; show "$VIEWER_LOG")"
    window_geometry
}
main_window_shown() {
    if ! viewer_alive; then
        local rc=0
        wait "$VIEWER_PID" 2>/dev/null || rc=$?
        VIEWER_PID=
        fatal "the viewer ended while starting, status $rc; its log:$(echo; show "$VIEWER_LOG")"
    fi
    WIN=$(xdotool search --onlyvisible --name '^Untitled - Tellarc$' 2>/dev/null | head -1)
    [ -n "$WIN" ]
}

# A finished child stays a zombie until waited for, so kill -0 is not enough.
viewer_alive() {
    [ -n "$VIEWER_PID" ] && [ -r "/proc/$VIEWER_PID/stat" ] &&
        [ "$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$VIEWER_PID/stat" 2>/dev/null)" != Z ]
}
viewer_state() { if viewer_alive; then echo running; else echo ended; fi; }

stop_viewer() {
    [ -n "$VIEWER_PID" ] || return 0
    if viewer_alive; then
        kill "$VIEWER_PID" 2>/dev/null
        wait_until 5 viewer_gone || kill -9 "$VIEWER_PID" 2>/dev/null
    fi
    wait "$VIEWER_PID" 2>/dev/null
    VIEWER_PID=
}
viewer_gone() { ! viewer_alive; }

window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
    WIN_X=$X WIN_Y=$Y WIN_W=$WIDTH
    GEOM="${WIDTH}x${HEIGHT}+${X}+${Y}"
}

# focus WINDOW: what a window manager does on a click; the keys go there next.
focus() {
    timeout 5 xdotool windowfocus --sync "$1" >/dev/null 2>&1
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] ||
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

