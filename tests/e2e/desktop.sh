#!/usr/bin/env bash
# End-to-end desktop tests of the INSTALLED viewer.
#
#   desktop.sh BUILD_DIR [SCENARIO...]        no SCENARIO: all of them
#
# BUILD_DIR is installed into a temporary prefix and its bin/tellarc and
# bin/tellarc-send are what run. Every scenario has its own Xvfb, HOME,
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR. No window manager runs, so the test
# gives the keyboard focus itself (xdotool windowfocus) and then presses keys
# through XTEST, as a keyboard would.
#
# Scenarios:
#   received-text  text from tellarc-send shows in dark red; copy all gives it back
#   menu           Alt+F opens the File menu, Esc closes it
#   save           Ctrl+S, a typed path in the file dialog: an RTF file with the text
#   find           Ctrl+F finds a word in the middle of the text and selects it
#   exit           File > Exit on a modified document asks to save; No ends the
#                  process with status 0 and the channel is gone
#   preview        File > Print Preview: page, bar, Two Page, text arriving meanwhile,
#                  the page choice kept across a restart
#
# Exit status: 0 passed, 1 failed, 77 skipped (Xvfb or xdotool missing, or
# the channel RozarEver held by a process this test did not start).
# On failure the screenshots and logs are kept; their folder is printed.
set -uo pipefail

readonly CHANNEL_FILE=/dev/shm/RozarEver
readonly ALL_SCENARIOS=(received-text menu save find exit preview)
readonly DARK_RED='#800000'
readonly CONFIG_FOLDER='Local AppWizard-Generated Applications'
readonly PARK_X=1270 PARK_Y=1010   # the pointer waits here, off the window

say() { printf '%s\n' "$*"; }

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    say "usage: desktop.sh BUILD_DIR [SCENARIO...]" >&2
    exit 2
fi
BUILD_DIR=$(cd "$1" && pwd)
shift
SCENARIOS=("$@")
[ ${#SCENARIOS[@]} -eq 0 ] && SCENARIOS=("${ALL_SCENARIOS[@]}")
for name in "${SCENARIOS[@]}"; do
    case " ${ALL_SCENARIOS[*]} " in
        *" $name "*) ;;
        *) say "unknown scenario '$name'; known: ${ALL_SCENARIOS[*]}" >&2; exit 2 ;;
    esac
done

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "SKIP: $tool is not installed (apt-get install xvfb xdotool)"
        exit 77
    fi
done
missing=()
for tool in import convert xclip xwininfo xprop tesseract; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "FAIL: missing tools: ${missing[*]} (Debian packages imagemagick xclip x11-utils tesseract-ocr)"
    exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tellarc-e2e.XXXXXX") || exit 1
PREFIX=$WORK/prefix
CMAKE=${TELLARC_CMAKE:-cmake}
if ! "$CMAKE" --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
    say "FAIL: '$CMAKE --install $BUILD_DIR --prefix $PREFIX' failed; is the viewer built?"
    sed 's/^/  | /' "$WORK/install.log" | tail -20
    say "Logs kept in $WORK"
    exit 1
fi
for exe in tellarc tellarc-send; do
    if [ ! -x "$PREFIX/bin/$exe" ]; then
        say "FAIL: the install has no bin/$exe (prefix $PREFIX)"
        exit 1
    fi
done

# ---- small tools -------------------------------------------------------------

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

# ---- the channel ---------------------------------------------------------------

# Succeeds when some live process has the channel open: every user of the
# section holds a lock on it as long as it is attached.
channel_in_use() {
    [ -e "$CHANNEL_FILE" ] || return 1
    local ino
    ino=$(stat -c %i "$CHANNEL_FILE" 2>/dev/null) || return 1
    awk -v ino="$ino" '{ for (i = 1; i <= NF; i++) if ($i ~ (":" ino "$")) f = 1 } END { exit !f }' \
        /proc/locks
}

guard_channel() {
    if [ -e "$CHANNEL_FILE" ]; then
        if [ ! -O "$CHANNEL_FILE" ]; then
            say "SKIP [$SCENARIO]: $CHANNEL_FILE belongs to another user; not touching it"
            exit 77
        fi
        if channel_in_use; then
            say "SKIP [$SCENARIO]: $CHANNEL_FILE is in use by a process this test did not start" \
                "(another viewer or producer); not disturbing it"
            exit 77
        fi
    fi
    CHANNEL_INO_BEFORE=$(stat -c %i "$CHANNEL_FILE" 2>/dev/null || true)
}

# ---- X server, viewer, windows --------------------------------------------------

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

# ---- the document ------------------------------------------------------------

# send FILE: hands the file to the viewer with the installed tellarc-send.
send() {
    local rc=0
    timeout 60 "$PREFIX/bin/tellarc-send" --wait 15 <"$1" >>"$S/send.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || fatal "tellarc-send ended with status $rc; its output:$(echo; show "$S/send.log")"
}

read_clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null; }

# Select all and copy in the main window; the clipboard goes to $S/view.txt.
copy_all() {
    focus "$WIN"
    keys ctrl+a ctrl+c
    read_clipboard >"$S/view.txt"
}
view_text_is() { copy_all; cmp -s "$1" "$S/view.txt"; }

# wait_for_view_text FILE: the whole text of the view becomes FILE's content.
wait_for_view_text() {
    if ! wait_until 15 view_text_is "$1"; then
        fatal "the view's text (select all, copy) is not what was sent.
  expected:
$(show "$1")
  seen:
$(show "$S/view.txt")"
    fi
    keys ctrl+End   # drops the selection again
}

# ---- preview pages -----------------------------------------------------------

# Pure white areas of at least 20000 pixels in the main window, as
# "width height x y", for the pages of a preview (and the view's paper).
white_areas() {
    convert "$1" -crop "$GEOM" +repage -fill black +opaque white \
        -define connected-components:verbose=true \
        -define connected-components:area-threshold=20000 \
        -connected-components 4 null: 2>/dev/null |
        awk '$NF ~ /255,255,255|white/ && $4 >= 20000 { split($2, g, /[x+]/); print g[1], g[2], g[3], g[4] }'
}
# Upright page shapes (A4, Letter, Legal) at least 200 pixels high.
pages_in() { white_areas "$1" | awk '$2 >= 200 && $2 >= 1.2 * $1 && $2 <= 1.8 * $1'; }

one_page_shown() {
    shot "${1:-preview}"
    PAGES=$(pages_in "$SHOT")
    [ "$(grep -c . <<<"$PAGES")" -eq 1 ]
}
# Two pages of one size side by side, at the same height.
two_pages_shown() {
    shot "${1:-preview-two}"
    PAGES=$(pages_in "$SHOT")
    [ "$(grep -c . <<<"$PAGES")" -eq 2 ] || return 1
    awk 'NR == 1 { w = $1; h = $2; x = $3; y = $4 }
         NR == 2 { d = $4 - y; if (d < 0) d = -d; dh = $2 - h; if (dh < 0) dh = -dh
                   apart = ($3 >= x + w) || (x >= $3 + $1)
                   exit !(d <= 3 && dh <= 3 && apart) }' <<<"$PAGES"
}
page_shown() {
    shot "${1:-preview}"
    PAGES=$(pages_in "$SHOT")
    [ -n "$PAGES" ]
}
preview_closed() {
    shot "${1:-after-preview}"
    PAGES=$(pages_in "$SHOT")
    [ -z "$PAGES" ]
}

# The bar of the preview, at the top of the window below the menu bar.
bar_geometry() { echo "${WIN_W}x40+${WIN_X}+$((WIN_Y + 16))"; }

# open_file_menu WHEN: Alt+F in the main window; the File menu must drop down.
open_file_menu() {
    focus "$WIN"
    keys alt+f
    if ! wait_until 5 menu_popup_shown; then
        shot no-menu
        fatal "Alt+F ($1) opened no menu within 5 s; visible override-redirect windows:" \
            "'$(popups | tr '\n' ';')' (screen: $SHOT)"
    fi
}

# The printers the viewer sees are fixed for the scenario: those set up now
# (test.sh runs scripts/print-setup.sh, which adds cups-pdf queues), or none
# at all, so that a print server started meanwhile cannot change the pages.
# Without a printer the toolkit lays the pages out for its PDF printer.
pin_printers() {
    PRINTERS_AT_START=$(printer_names)
    PRINTERS_PINNED_NONE=
    if [ -n "$PRINTERS_AT_START" ]; then
        say "preview: printers: $PRINTERS_AT_START (default: $(LC_ALL=C lpstat -d 2>&1))"
    else
        export CUPS_SERVER=$S/no-print-server
        PRINTERS_PINNED_NONE=1
        say "preview: no printer is set up; the preview uses the toolkit's PDF page"
    fi
}

printer_names() { LC_ALL=C lpstat -p 2>/dev/null | awk '$1 == "printer" { printf "%s ", $2 }'; }

# A note for a failure when the printers the scenario started with went away:
# another user of the print server (a print test) changed it meanwhile.
printers_note() {
    [ -z "$PRINTERS_PINNED_NONE" ] || return 0
    local now
    now=$(printer_names)
    [ "$now" = "$PRINTERS_AT_START" ] && return 0
    echo " NOTE: the printers changed during this test (at start: '$PRINTERS_AT_START'," \
        "now: '$now'); something else set the print server up or took it down meanwhile."
}

# open_preview WHEN: File > Print Preview; waits until a page shows. A box
# instead (no printer, say) ends the scenario with its text.
open_preview() {
    open_file_menu "for the preview $1"
    keys v
    preview_or_box() {
        page_shown "preview-$1" && return 0
        window_named_shown Tellarc || return 1
        eval "$(xdotool getwindowgeometry --shell "$FOUND")"
        ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
        fatal "File > Print Preview ($1) showed a message box instead of a page: '$OCR_TEXT'" \
            "(screen: $SHOT).$(printers_note)"
    }
    wait_until 10 preview_or_box "$1" ||
        fatal "File > Print Preview ($1) shows no page within 10 s (screen: $SHOT)"
}

# ---- answering the save prompt and leaving -----------------------------------

# exit_answering_no: File > Exit, the prompt "Save changes to Untitled?", No.
# Leaves the viewer's exit status in EXIT_STATUS.
exit_answering_no() {
    open_file_menu "to exit"
    keys x
    if ! wait_until 10 window_named_shown Tellarc; then
        shot no-prompt
        fatal "after File > Exit on a modified document no message box appeared" \
            "(viewer $(viewer_state)); screen: $SHOT"
    fi
    local box=$FOUND text
    shot save-prompt
    eval "$(xdotool getwindowgeometry --shell "$box")"
    ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    text=$OCR_TEXT
    case "$text" in
        *savechangestountitled*) ;;
        *) check_failed "the box after File > Exit does not ask 'Save changes to Untitled?';" \
            "its text reads '$text' (screen: $SHOT)" ;;
    esac
    focus "$box"
    keys alt+n
    if ! wait_until 15 viewer_gone; then
        shot still-running
        fatal "the viewer still runs 15 s after answering No (screen: $SHOT)"
    fi
    wait "$VIEWER_PID"
    EXIT_STATUS=$?
    VIEWER_PID=
}

# ---- scenarios -----------------------------------------------------------------

scenario_received-text() {
    start_viewer
    focus "$WIN"
    shot before-text
    local before after
    before=$(count_colour "$SHOT" "$DARK_RED" "$GEOM")
    [ "$before" -lt 50 ] ||
        check_failed "before any text arrived the window already has $before pixels of $DARK_RED ($SHOT)"

    local blocks
    blocks=$(printf '\xe2\x96\x88%.0s' $(seq 40))
    {
        echo "Tellarc desktop check: this text came through the channel."
        echo "$blocks"
        echo "Second line, with (round) [square] {curly} brackets; 50% done!"
        echo "$blocks"
        echo "Last line."
    } >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"

    # 80 full blocks in the received colour fill thousands of pixels with it.
    local min=3000
    red_enough() { shot received; after=$(count_colour "$SHOT" "$DARK_RED" "$GEOM"); [ "$after" -ge "$min" ]; }
    if ! wait_until 5 red_enough; then
        local top
        top=$(convert "$SHOT" -crop "$GEOM" +repage -alpha off -format %c histogram:info:- |
            sort -rn | head -8 | sed 's/^/  | /')
        check_failed "the received text is not dark red: expected at least $min pixels of exactly" \
            "$DARK_RED, RGB(128,0,0), found $after (screen: $SHOT); most common colours:
$top"
    else
        say "received-text: $after pixels of $DARK_RED (before: $before)"
    fi
}

scenario_menu() {
    start_viewer
    focus "$WIN"
    no_menu || fatal "a menu window is open before any key was pressed: $(menus)"
    keys alt+f
    if ! wait_until 5 menu_popup_shown; then
        shot no-menu
        fatal "Alt+F opened no menu window within 5 s; visible override-redirect windows:" \
            "'$(popups | tr '\n' ';')' (screen: $SHOT)"
    fi
    local id x y w h
    read -r id x y w h <<<"$MENU"
    shot file-menu
    # It drops down from the menu bar at the window's left edge.
    if [ "$x" -lt "$WIN_X" ] || [ "$x" -gt $((WIN_X + 60)) ] || [ "$y" -gt $((WIN_Y + 60)) ] ||
        [ "$y" -lt "$WIN_Y" ]; then
        check_failed "the menu window is at ($x,$y), not under the File title of the window at" \
            "($WIN_X,$WIN_Y) (screen: $SHOT)"
    fi
    local text
    ocr "$SHOT" "${w}x${h}+${x}+${y}"
    text=$OCR_TEXT
    local item
    for item in open saveas printpreview exit; do
        case "$text" in
            *"$item"*) ;;
            *) check_failed "the menu opened by Alt+F is not the File menu: no '$item' in its text" \
                "'$text' (screen: $SHOT)" ;;
        esac
    done
    keys Escape
    if ! wait_until 5 no_menu; then
        shot menu-still-open
        check_failed "Esc did not close the File menu within 5 s (screen: $SHOT)"
    fi
    viewer_alive || fatal "the viewer ended while the menu was used; log:$(echo; show "$VIEWER_LOG")"
}

scenario_save() {
    start_viewer
    {
        echo "Saved by the desktop check."
        echo "Second line of the saved text."
        echo "Third and last line."
    } >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"

    local target=$S/out/e2e-saved.rtf
    focus "$WIN"
    keys ctrl+s
    if ! wait_until 10 window_named_shown 'Save As'; then
        shot no-dialog
        fatal "Ctrl+S opened no 'Save As' window within 10 s (screen: $SHOT)"
    fi
    local dialog=$FOUND
    focus "$dialog"
    # The name field has the focus, its proposal selected: typing replaces it.
    xdotool type --delay 15 "$target"
    keys Return
    saved() { [ -s "$target" ] && window_named_gone 'Save As'; }
    if ! wait_until 10 saved; then
        shot save-failed
        fatal "after typing '$target' and Return in the Save As dialog no file was written" \
            "or the dialog stayed open (screen: $SHOT); files there: '$(find "$S/out" -type f -printf '%f (%s bytes) ')'"
    fi

    local flat
    flat=$(tr -d '\r\n' <"$target")
    [ "$(head -c 6 "$target")" = '{\rtf1' ] ||
        check_failed "the saved file does not start with {\\rtf1; it starts:$(echo; show "$target" 200)"
    local line
    while IFS= read -r line; do
        grep -qF -- "$line" "$target" ||
            check_failed "the saved file lacks the sent line '$line'; the file:$(echo; show "$target" 1500)"
    done <"$S/sent.txt"
    # The colour table lists dark red, and the text is written in that entry.
    local table index
    table=$(sed -n 's/.*{\\colortbl\([^}]*\)}.*/\1/p' <<<"$flat")
    index=$(awk -v RS=';' '{ gsub(/[ \t]/, "") } $0 == "\\red128\\green0\\blue0" { print NR - 1; exit }' \
        <<<"$table")
    if [ -z "$index" ]; then
        check_failed "the colour table has no \\red128\\green0\\blue0; table: '{\\colortbl$table}'"
    elif ! grep -Eq "\\\\cf$index([^0-9]|\$)" <<<"$flat"; then
        check_failed "dark red is entry $index of the colour table but no text uses \\cf$index;" \
            "the file:$(echo; show "$target" 1500)"
    fi
    # The window now carries the file's name.
    titled() { [ -n "$(xdotool search --onlyvisible --name '^e2e-saved\.rtf - Tellarc$' 2>/dev/null)" ]; }
    wait_until 5 titled ||
        check_failed "after the save the title is '$(xdotool getwindowname "$WIN")'," \
            "expected 'e2e-saved.rtf - Tellarc'"
}

scenario_find() {
    start_viewer
    local word=quokkazeta
    {
        echo "First line, nothing to look for here."
        echo "The marked word is $word, in the middle of the text."
        echo "Last line, also without it."
    } >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"

    # Find Next searches down from the caret, which new text leaves at the end.
    focus "$WIN"
    keys ctrl+Home ctrl+f
    if ! wait_until 10 window_named_shown Find; then
        shot no-find
        fatal "Ctrl+F opened no 'Find' window within 10 s (screen: $SHOT)"
    fi
    local dialog=$FOUND
    focus "$dialog"
    xdotool type --delay 15 "$word"
    keys Return
    sleep 0.3
    shot found
    keys Escape
    if ! wait_until 5 window_named_gone Find; then
        local box msg=""
        box=$(windows_named Tellarc | head -1)
        if [ -n "$box" ]; then
            eval "$(xdotool getwindowgeometry --shell "$box")"
            ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
            msg="; a message box reads '$OCR_TEXT'"
        fi
        fatal "Esc did not close the Find dialog$msg (screen: $SHOT)"
    fi
    focus "$WIN"
    keys ctrl+c
    clipboard_is_word() { [ "$(read_clipboard)" = "$word" ]; }
    if ! wait_until 5 clipboard_is_word; then
        read_clipboard >"$S/clipboard.txt"
        check_failed "after Find Next for '$word', Esc and Ctrl+C the clipboard is not the word;" \
            "it holds:$(echo; show "$S/clipboard.txt") (screen after Return: $SHOT)"
    fi
}

scenario_exit() {
    start_viewer
    echo "Text that makes the document modified." >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    [ -e "$CHANNEL_FILE" ] || check_failed "$CHANNEL_FILE does not exist while the viewer runs"

    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] ||
        check_failed "the viewer ended with status $EXIT_STATUS after No, expected 0; log:$(echo; show "$VIEWER_LOG")"
    channel_removed() { [ ! -e "$CHANNEL_FILE" ]; }
    wait_until 3 channel_removed ||
        check_failed "$CHANNEL_FILE still exists after the viewer ended (held: $(channel_in_use && echo yes || echo no))"
}

scenario_preview() {
    # Three pages of text, so that two pages can stand side by side.
    local i
    for i in $(seq 1 150); do echo "Preview line $i of the print preview check."; done >"$S/sent.txt"

    pin_printers

    # ---- first run: one page, then Two Page, text arriving meanwhile, Close
    start_viewer
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    preview_closed normal-view || fatal "the normal view already looks like a page: $PAGES ($SHOT)"
    open_preview first
    if ! one_page_shown preview-one; then
        fatal "File > Print Preview (Alt+F, v) shows no single page: expected one upright white" \
            "page area, found '$(tr '\n' ';' <<<"$PAGES")' (screen: $SHOT)"
    fi
    say "preview: one page at $PAGES"
    local bar text word
    bar=$(bar_geometry)
    ocr "$SHOT" "$bar"
    text=$OCR_TEXT
    for word in print nextpage twopage zoom close; do
        case "$text" in
            *"$word"*) ;;
            *) check_failed "the preview bar lacks '$word'; it reads '$text' (screen: $SHOT)" ;;
        esac
    done

    local pos
    pos=$(ocr_centre '^two$')
    [ -n "$pos" ] || fatal "no 'Two Page' button found on the preview bar ('$text', screen: $SHOT)"
    click_at "$pos"
    if ! wait_until 5 two_pages_shown preview-two; then
        check_failed "after Two Page the preview does not show two pages side by side: found" \
            "'$(tr '\n' ';' <<<"$PAGES")' (width height x y of each page area; screen: $SHOT)"
    fi
    ocr "$SHOT" "$bar"
    text=$OCR_TEXT
    case "$text" in
        *onepage*) ;;
        *) check_failed "after Two Page the button does not read 'One Page'; the bar reads '$text' ($SHOT)" ;;
    esac

    # Text that arrives while the preview is shown is in the view afterwards.
    echo "Sent while the preview was shown." >"$S/during.txt"
    send "$S/during.txt"
    sleep 0.5
    shot before-close
    ocr "$SHOT" "$bar"
    pos=$(ocr_centre '^close$')
    [ -n "$pos" ] || fatal "no 'Close' button found on the preview bar (screen: $SHOT)"
    click_at "$pos"
    if ! wait_until 5 preview_closed closed; then
        fatal "Close did not leave the preview: pages '$(tr '\n' ';' <<<"$PAGES")' ($SHOT)"
    fi
    cat "$S/sent.txt" "$S/during.txt" >"$S/all.txt"
    wait_for_view_text "$S/all.txt"

    # Esc leaves the preview too.
    open_preview again
    keys Escape
    if ! wait_until 5 preview_closed esc; then
        check_failed "Esc did not leave the preview (screen: $SHOT)"
        click_at "$pos"
        wait_until 5 preview_closed esc-close || fatal "the preview could not be left ($SHOT)"
    fi

    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] || check_failed "the viewer ended with status $EXIT_STATUS after No, expected 0"

    local settings=$XDG_CONFIG_HOME/$CONFIG_FOLDER/Tellarc.conf
    if [ ! -f "$settings" ]; then
        check_failed "no settings file '$settings' after exit; files under $XDG_CONFIG_HOME:" \
            "$(cd "$XDG_CONFIG_HOME" && find . -type f | tr '\n' ' ')" \
            "$(cd "$XDG_CONFIG_HOME" && find . -type f -exec grep -H PreviewPages {} + | tr '\n' ' ')"
    elif ! grep -Eq '^PreviewPages=2\s*$' "$settings"; then
        check_failed "the settings file does not keep PreviewPages=2; it holds:$(echo; show "$settings")"
    fi

    # ---- second run: the preview opens with two pages
    start_viewer
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    open_preview "after a restart"
    if ! wait_until 3 two_pages_shown restart-preview-two; then
        check_failed "after a restart the preview does not open with two pages side by side:" \
            "found '$(tr '\n' ';' <<<"$PAGES")' (screen: $SHOT)"
    fi
    ocr "$SHOT" "$bar"
    text=$OCR_TEXT
    case "$text" in
        *onepage*) ;;
        *) check_failed "after a restart the preview bar does not offer 'One Page' (it was left in" \
            "two-page mode); the bar reads '$text' ($SHOT)" ;;
    esac
    pos=$(ocr_centre '^close$')
    [ -n "$pos" ] || fatal "no 'Close' button on the preview bar in the second run ($SHOT)"
    click_at "$pos"
    wait_until 5 preview_closed closed-again || fatal "Close did not leave the preview in the second run ($SHOT)"
    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] || check_failed "the second viewer ended with status $EXIT_STATUS, expected 0"
}

# ---- running -----------------------------------------------------------------------

cleanup_scenario() {
    local rc=$?
    stop_viewer
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    # The channel goes only when this scenario made it and nobody holds it now.
    if [ -e "$CHANNEL_FILE" ] && [ -O "$CHANNEL_FILE" ] && ! channel_in_use; then
        local ino
        ino=$(stat -c %i "$CHANNEL_FILE" 2>/dev/null || true)
        [ "$ino" != "${CHANNEL_INO_BEFORE:-}" ] && rm -f "$CHANNEL_FILE"
    fi
    exit "$rc"
}

run_scenario() {
    (
        SCENARIO=$1
        S=$WORK/$SCENARIO
        mkdir -p "$S"
        trap cleanup_scenario EXIT
        guard_channel
        private_environment
        start_x
        "scenario_$SCENARIO"
        if [ ${#FAILURES[@]} -gt 0 ]; then
            say "[$SCENARIO] ${#FAILURES[@]} check(s) failed"
            exit 1
        fi
        exit 0
    )
}

failed=0 passed=0 skipped=0
start=$(now_us)
for name in "${SCENARIOS[@]}"; do
    t0=$(now_us)
    run_scenario "$name"
    rc=$?
    secs=$(( ($(now_us) - t0) / 1000000 ))
    case $rc in
        0) passed=$((passed + 1)); say "PASS $name (${secs} s)" ;;
        77) skipped=$((skipped + 1)); say "SKIP $name" ;;
        *) failed=$((failed + 1)); say "FAIL $name (${secs} s); screenshots and logs: $WORK/$name" ;;
    esac
done
say "desktop tests: $passed passed, $failed failed, $skipped skipped in $(( ($(now_us) - start) / 1000000 )) s"
if [ "$failed" -gt 0 ]; then
    say "Screenshots and logs kept in $WORK"
    exit 1
fi
rm -rf "$WORK"
[ "$passed" -eq 0 ] && exit 77
exit 0
