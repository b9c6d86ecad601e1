# live: text that keeps arriving never takes the user's place; follow, pause, find, erase.
#
# Lines go to tellarc-send while the user reads, selects, types, finds and
# pauses in the first 300 lines, far above the end. The scenario makes them
# arrive between the user's steps and waits until the viewer counts or shows
# them, so each check is about lines the viewer had. $S/sent.txt is all that
# was sent, in order.

# shellcheck source=/dev/null
source "$HERE/lib/live.sh"

readonly LIVE_FORMAT='Live %04d arrived while the user worked'
readonly HELD_FORMAT='Held %04d of the thousand sent while paused'
readonly MARKER=TYPEDHERE
readonly FIND_WORD=walrus

scenario() {
    # The lines are read back by OCR, which takes the dotted zero of the
    # default fixed-width font for a 9 ("Row 0001" reads "row9001"); this
    # scenario is about following, not fonts, so it shows a proportional one.
    mkdir -p "$XDG_CONFIG_HOME/Local AppWizard-Generated Applications"
    printf '[View]\nFont="DejaVu Sans,9"\n' \
        >"$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/Tellarc.conf"
    start_viewer
    focus "$WIN"
    find_view_area
    local i
    for ((i = 1; i <= 300; i++)); do
        case $i in
            1) echo "Row 0001 opens the log" ;;
            5) echo "Row 0005 holds the word $FIND_WORD once" ;;
            20) echo "Row 0020 holds the word ${FIND_WORD^} again" ;;
            *) printf 'Row %04d of the first three hundred\n' "$i" ;;
        esac
    done >"$S/first.txt"
    cp "$S/first.txt" "$S/sent.txt"
    send "$S/first.txt"
    wait_for_view_text "$S/sent.txt"
    live_on

    home_stays
    selection_stays
    typed_text_stays
    ctrl_end_follows
    scroll_lock_stops
    wheel_follows
    pause_holds
    pause_from_menu_and_tool_bar
    find_next_above_end
    stop_producer
    erase_all_undo
    viewer_alive || fatal "the viewer ended during the scenario; its log:$(echo; show "$VIEWER_LOG")"
}

# The producer again, its numbers going on from the last live line sent.
live_on() {
    [ -z "$PRODUCER_PID" ] || return 0
    start_producer "$LIVE_FORMAT" $(($(grep -c '^Live ' "$S/sent.txt") + 1)) "$S/sent.txt"
}

# away_count: N of 'Not following: N new lines' in STATUS_TEXT, or nothing.
away_count() { grep -o 'notfollowing[0-9]*newline' <<<"$STATUS_TEXT" | tr -cd 0-9; }

# unseen_mark STEP: notes the count of 'Not following: N new lines' and
# how many lines were sent, for unseen_counted. Lines sent before must be
# counted already. False, with the failure said, when the count is not shown.
# unseen_base STEP does the same with the status bar as last read.
unseen_mark() {
    status_text before-arrivals
    unseen_base "$1"
}
unseen_base() {
    UNSEEN_BASE=$(away_count)
    UNSEEN_SENT=$(lines_in "$S/sent.txt")
    [ -n "$UNSEEN_BASE" ] && return 0
    check_failed "$1: before more lines arrive the status bar does not read 'Not following:" \
        "N new lines'; it reads '$STATUS_TEXT' (screen: $SHOT)"
    return 1
}
# unseen_counted STEP: waits until the status bar counts every line sent
# since unseen_mark, so the viewer has them while the view stays put.
# False, with the failure said, when it does not.
unseen_counted() {
    local want=$((UNSEEN_BASE + $(lines_in "$S/sent.txt") - UNSEEN_SENT))
    counted() { status_text arrivals; [ "$(away_count)" = "$want" ]; }
    wait_until 15 counted && return 0
    check_failed "$1: $((want - UNSEEN_BASE)) lines arrived while the view stayed put, but the" \
        "status bar does not read 'Not following: $want new lines'; it reads '$STATUS_TEXT'" \
        "(screen: $SHOT)"
    return 1
}
# arrive_unseen N STEP: N more lines arrive while the view stays put; true
# once the status bar counts them.
arrive_unseen() {
    unseen_mark "$2" || return 1
    produce "$1"
    unseen_counted "$2"
}

# arrive_shown N STEP: N more lines arrive while the view follows; true once
# the newest shows at the bottom of the view. False, with the failure said,
# when it does not.
arrive_shown() {
    produce "$1"
    local newest
    newest=$(newest_sent)
    newest_arrived_shown() { newest_shown arrived; [ "$NEWEST_SHOWN" -ge "$newest" ]; }
    if ! wait_until 15 newest_arrived_shown; then
        check_failed "$2: the view follows, but live line $newest, the newest sent, does not" \
            "show at its bottom; it reads '$BOTTOM_TEXT' (screen: $SHOT)"
        return 1
    fi
}

# Reads the top two lines of the view; a line cut in half would read as noise.
top_text() {
    shot "${1:-top}"
    ocr "$SHOT" "${VIEW_W}x28+${VIEW_X}+${VIEW_Y}"
    TOP_TEXT=$OCR_TEXT
}
# The caret before line 1 may read as a letter.
first_line_on_top() { top_text "$@"; [[ $TOP_TEXT =~ ^.{0,2}row0001opens ]]; }

not_following_said() { status_text "$1"; [[ $STATUS_TEXT == *notfollowing* ]]; }

# The numbers of the live lines shown in the lowest lines of the view.
newest_shown() {
    shot "${1:-bottom}"
    ocr "$SHOT" "${VIEW_W}x100+${VIEW_X}+$((VIEW_Y + VIEW_H - 100))"
    BOTTOM_TEXT=$OCR_TEXT
    NEWEST_SHOWN=$(grep -o 'live[0-9]\{4\}arrived' <<<"$OCR_TEXT" | tr -cd '0-9\n' | sort -n | tail -1)
    NEWEST_SHOWN=$((10#${NEWEST_SHOWN:-0}))
}
newest_sent() { grep '^Live ' "$S/sent.txt" | tail -1 | awk '{ print $2 + 0 }'; }

# With the view at the top: ROW_X is where the lines start on screen, and
# row_y K the middle of line K.
row_geometry() {
    shot rows
    ocr "$SHOT" "${VIEW_W}x$((12 * 16))+${VIEW_X}+${VIEW_Y}"
    local first tenth
    first=$(ocr_boxes '^0001$' | head -1)
    tenth=$(ocr_boxes '^0010$' | head -1)
    ROW_X=$(ocr_boxes '^row$' | head -1 | cut -d' ' -f1)
    if [ -z "$first" ] || [ -z "$tenth" ] || [ -z "$ROW_X" ]; then
        check_failed "$1: lines 1 and 10 cannot be found on the screen after Ctrl+Home; the view" \
            "reads '$OCR_TEXT' (screen: $SHOT)"
        return 1
    fi
    read -r _ ROW_TOP1 _ ROW_H <<<"$first"
    ROW_PITCH=$(awk -v a="$ROW_TOP1" -v b="$(cut -d' ' -f2 <<<"$tenth")" 'BEGIN { print (b - a) / 9 }')
}
row_y() { awk -v t="$ROW_TOP1" -v h="$ROW_H" -v p="$ROW_PITCH" -v k="$1" 'BEGIN { printf "%d", t + h / 2 + (k - 1) * p }'; }

# Ctrl+Home, and the view shows the top; false, with the failure said, if not.
to_top() {
    focus "$WIN"
    keys ctrl+Home
    if ! wait_until 5 first_line_on_top; then
        check_failed "$1: after Ctrl+Home the view does not show line 1 at its top; it reads" \
            "'$TOP_TEXT' (screen: $SHOT)"
        return 1
    fi
}

# Away from the end, the view stays where the user put it.
home_stays() {
    local step="Ctrl+Home while lines arrive"
    arrive_shown 1 "$step" || return
    if first_line_on_top following; then
        check_failed "$step: with 300 lines and more arriving the view shows line 1, not the end" \
            "(screen: $SHOT)"
    fi
    to_top "$step" || return
    # Every line sent so far is shown: the count starts from nothing.
    produce 5
    away_five() { status_text not-following; [ "$(away_count)" = 5 ]; }
    if ! wait_until 15 away_five; then
        check_failed "$step: 5 lines arrived after Ctrl+Home, but the status bar does not read" \
            "'Not following: 5 new lines'; it reads '$STATUS_TEXT' (screen: $SHOT)"
    fi
    if ! first_line_on_top after-home; then
        check_failed "$step: line 1 is no longer on screen after 5 more lines arrived; the top" \
            "of the view reads '$TOP_TEXT' (screen: $SHOT)"
    fi
}

# A selection made with the mouse, lines 3 to 5, survives arrivals and is
# what Ctrl+C copies.
selection_stays() {
    local step="drag selection while lines arrive"
    to_top "$step" || return
    row_geometry "$step" || return
    local x=$((ROW_X - 3)) y from to
    from=$(row_y 3)
    to=$(row_y 6)
    clipboard_set "nothing was copied"
    unseen_mark "$step" || return
    # Lines arrive during the drag too: one as it starts, one halfway.
    local half=$(((from + to) / 2))
    xdotool mousemove "$x" "$from" mousedown 1
    produce 1
    for ((y = from + 3; y < to; y += 3)); do
        xdotool mousemove "$x" "$y"
        if [ -n "$half" ] && [ "$y" -ge "$half" ]; then
            produce 1
            half=
        fi
        # The pace of a hand, so that the toolkit sees a drag.
        sleep 0.03
    done
    xdotool mousemove "$x" "$to" mouseup 1
    xdotool mousemove "$PARK_X" "$PARK_Y"
    shot selected
    local selected=$SHOT
    sed -n 3,5p "$S/first.txt" >"$S/selection-expected.txt"
    produce 3
    unseen_counted "$step"
    shot selection-later
    keys ctrl+c
    copied_into "$S/selection-copied.txt"
    if ! cmp -s "$S/selection-expected.txt" "$S/selection-copied.txt"; then
        check_failed "$step: a drag from the start of line 3 to the start of line 6 and 5 s of" \
            "arrivals, then Ctrl+C copied:$(echo; show "$S/selection-copied.txt")
  expected lines 3 to 5:$(echo; show "$S/selection-expected.txt")
  (screens: right after the drag $selected, at Ctrl+C $SHOT)"
    fi
}

# Text typed inside line 10, slowly while lines arrive, stays there in one
# piece, and every received line stays whole.
typed_text_stays() {
    local step="typing in line 10 while lines arrive"
    to_top "$step" || return
    row_geometry "$step" || return
    click_at "$((ROW_X + 70)) $(row_y 10)"
    focus "$WIN"
    # A line arrives between every two keys: the viewer has taken it out of
    # the channel before the next key goes.
    local k marked=''
    unseen_mark "$step" && marked=1
    for ((k = 0; k < ${#MARKER}; k++)); do
        xdotool type "${MARKER:k:1}"
        produce 1
    done
    [ -z "$marked" ] || unseen_counted "$step"
    shot typed
    local typed=$SHOT
    stop_producer
    local last
    last=$(tail -1 "$S/sent.txt")
    # Typing at the end would glue the last line to the typed text.
    all_arrived() { copy_all; grep -qF "$last" "$S/view.txt"; }
    wait_until 15 all_arrived
    keys ctrl+End
    sed "s/$MARKER//" "$S/view.txt" >"$S/view-unmarked.txt"
    local where
    where=$(grep -n "$MARKER" "$S/view.txt" | cut -d: -f1 | tr '\n' ' ')
    if [ "$where" != "10 " ]; then
        check_failed "$step: the typed '$MARKER' is not in one piece in line 10: it is found in" \
            "line(s) '$where'; the view's last lines:$(echo; tail -5 "$S/view.txt" | show /dev/stdin)
  (screen after typing: $typed)"
    else
        local line col
        line=$(sed -n 10p "$S/view.txt")
        col=${line%%"$MARKER"*}
        col=${#col}
        { [ "$col" -gt 0 ] && [ "$col" -lt $((${#line} - ${#MARKER})) ]; } ||
            check_failed "$step: '$MARKER' went to column $col of line 10, not where it was" \
                "clicked, inside the line: '$line' (screen: $typed)"
    fi
    if ! cmp -s "$S/sent.txt" "$S/view-unmarked.txt"; then
        check_failed "$step: without '$MARKER' the view is not what was sent; diff sent view:
$(diff "$S/sent.txt" "$S/view-unmarked.txt" | head -12 | sed 's/^/  | /')
  (screen after typing: $typed)"
    fi
}

# stays_put STEP WHAT: after WHAT the status bar says the view does not
# follow, and lines that arrive from then on do not show.
stays_put() {
    local step=$1 what=$2
    if ! wait_until 5 not_following_said away; then
        check_failed "$step: after $what the status bar does not read 'Not following'; it" \
            "reads '$STATUS_TEXT' (screen: $SHOT)"
        return
    fi
    local at
    at=$(newest_sent)
    unseen_base "$step" || return
    produce 3
    unseen_counted "$step" || return
    newest_shown away
    # One more than the newest sent: at the end the view shows the empty last
    # line, which the next line fills without a scroll.
    if [ "$NEWEST_SHOWN" -gt $((at + 1)) ]; then
        check_failed "$step: after $what the view still follows: live line $NEWEST_SHOWN shows," \
            "sent after line $at, the newest one sent then (screen: $SHOT)"
    fi
}
# follows STEP WHAT: after WHAT a line newer than the newest sent now shows
# at the bottom of the view, and the status bar no longer says 'Not following'.
follows() {
    local step=$1 what=$2 at
    at=$(newest_sent)
    # The line must come after the viewer took the key or the wheel, or the
    # move to the end would show it anyway.
    caught_up "$what"
    produce 1
    newer_shown() { newest_shown following; [ "$NEWEST_SHOWN" -gt "$at" ]; }
    if ! wait_until 15 newer_shown; then
        check_failed "$step: after $what no line sent after live line $at (the newest now:" \
            "$(newest_sent)) shows at the bottom of the view; it reads '$BOTTOM_TEXT' (screen: $SHOT)"
        return
    fi
    status_text following
    [[ $STATUS_TEXT != *notfollowing* ]] ||
        check_failed "$step: after $what the view follows, but the status bar still reads" \
            "'$STATUS_TEXT' (screen: $SHOT)"
}

# Ctrl+End at the top: the view follows the end again.
ctrl_end_follows() {
    local step="Ctrl+End while lines arrive"
    live_on
    to_top "$step" || return
    stays_put "$step" "Ctrl+Home"
    keys ctrl+End
    follows "$step" "Ctrl+End"
}

# Scroll Lock stops following where the view is, at the end; again, it follows.
scroll_lock_stops() {
    local step="Scroll Lock while lines arrive"
    live_on
    focus "$WIN"
    keys ctrl+End
    arrive_shown 1 "$step" || return
    keys Scroll_Lock
    stays_put "$step" "Scroll Lock"
    keys Scroll_Lock
    follows "$step" "Scroll Lock a second time"
}

# The wheel moves only the view, the caret stays at the end: scrolling up
# stops following; Ctrl+End, or scrolling down to the bottom, follows again.
wheel_follows() {
    local step="the mouse wheel while lines arrive"
    live_on
    focus "$WIN"
    keys ctrl+End
    arrive_shown 1 "$step" || return
    wheel up 3
    stays_put "$step" "three notches up"
    keys ctrl+End
    follows "$step" "three notches up, then Ctrl+End"
    wheel up 3
    stays_put "$step" "three notches up again"
    wheel down 20
    follows "$step" "three notches up again, then twenty down to the bottom"
}
# wheel up|down N: N notches of the mouse wheel over the view.
wheel() {
    local button=4
    [ "$1" = down ] && button=5
    xdotool mousemove $((VIEW_X + VIEW_W / 2)) $((VIEW_Y + VIEW_H / 2)) click --repeat "$2" --delay 40 "$button"
    xdotool mousemove "$PARK_X" "$PARK_Y"
}

# Pause: a thousand lines are held, in order, and all go in when unpaused.
pause_holds() {
    local step="Pause with 1,000 lines"
    stop_producer
    local last
    last=$(tail -1 "$S/sent.txt")
    focus "$WIN"
    settled() { copy_all; [ "$(tail -1 "$S/view.txt")" = "$last" ]; }
    wait_until 15 settled ||
        fatal "$step: the view's last line is not the last line sent, '$last':$(echo; tail -3 "$S/view.txt" | show /dev/stdin)"
    cp "$S/view.txt" "$S/before-pause.txt"
    keys ctrl+End Pause
    paused_said() { status_text pausing; [[ $STATUS_TEXT == *paused* ]]; }
    wait_until 5 paused_said ||
        check_failed "$step: after the Pause key the status bar does not read 'Paused';" \
            "it reads '$STATUS_TEXT' (screen: $SHOT)"
    local i
    for ((i = 1; i <= 1000; i++)); do
        # shellcheck disable=SC2059
        printf "$HELD_FORMAT\n" "$i"
    done >"$S/held.txt"
    channel_words "$CHANNEL"
    "$PREFIX/bin/tellarc-send" "${CHANNEL_WORDS[@]}" --wait 15 <"$S/held.txt" >>"$S/send.log" 2>&1 &
    local sender=$!
    HELPER_PIDS+=("$sender")
    sender_done() { ! process_alive "$sender"; }
    if ! wait_until 30 sender_done; then
        shot paused-sender-waits
        check_failed "$step: tellarc-send has not handed over the 1,000 lines within 30 s of" \
            "Pause: the paused viewer stopped reading its channel (screen: $SHOT)"
    fi
    local held_pane
    held_shown() {
        status_text paused
        held_pane=$(grep -o 'paused[0-9]*linesheld' <<<"$STATUS_TEXT" | tr -cd 0-9)
        [ "$held_pane" = 1000 ]
    }
    wait_until 10 held_shown ||
        check_failed "$step: the status bar does not read 'Paused: 1000 lines held'; it reads" \
            "'$STATUS_TEXT' (screen: $SHOT)"
    copy_all
    keys ctrl+End
    if ! cmp -s "$S/before-pause.txt" "$S/view.txt"; then
        shot paused
        check_failed "$step: while paused the view changed; it shows" \
            "$(grep -c '^Held ' "$S/view.txt") of the held lines, the last of it:$(echo; tail -3 "$S/view.txt" | show /dev/stdin)
  (screen: $SHOT)"
    fi
    keys ctrl+shift+p
    if wait_until 30 sender_done; then
        wait "$sender" 2>/dev/null
        helper_reaped "$sender"
    fi
    cat "$S/held.txt" >>"$S/sent.txt"
    cat "$S/before-pause.txt" "$S/held.txt" >"$S/after-pause.txt"
    if ! wait_until 30 view_text_matches "$S/after-pause.txt"; then
        shot unpaused
        check_failed "$step: after Ctrl+Shift+P the view is not the text before the pause" \
            "followed by the 1,000 held lines in order; diff expected view:
$(diff "$S/after-pause.txt" "$S/view.txt" | head -12 | sed 's/^/  | /')
  (screen: $SHOT)"
    fi
    status_text unpaused
    [[ $STATUS_TEXT != *paused* ]] ||
        check_failed "$step: after Ctrl+Shift+P the status bar still reads '$STATUS_TEXT'" \
            "(screen: $SHOT)"
}

# View > Pause Output and the tool bar's pause button pause and resume as the keys do.
pause_from_menu_and_tool_bar() {
    local step="Pause from the View menu, resume from the tool bar"
    stop_producer
    focus "$WIN"
    local last
    last=$(tail -1 "$S/sent.txt")
    settled() { copy_all; [ "$(tail -1 "$S/view.txt")" = "$last" ]; }
    wait_until 15 settled ||
        fatal "$step: the view's last line is not the last line sent, '$last':$(echo; tail -3 "$S/view.txt" | show /dev/stdin)"
    cp "$S/view.txt" "$S/before-menu-pause.txt"
    keys ctrl+End
    pause_button || return
    local button=$BUTTON
    click_menu_item alt+v "View" pause output || return
    paused_said() { status_text pausing; [[ $STATUS_TEXT == *paused* ]]; }
    if ! wait_until 5 paused_said; then
        check_failed "$step: after View > Pause Output the status bar does not read 'Paused';" \
            "it reads '$STATUS_TEXT' (screen: $SHOT)"
        return
    fi
    local i
    for ((i = 1; i <= 20; i++)); do printf 'Held %02d of twenty, paused from the menu\n' "$i"; done >"$S/menu-held.txt"
    send "$S/menu-held.txt"
    cat "$S/menu-held.txt" >>"$S/sent.txt"
    held_twenty() { status_text paused; [[ $STATUS_TEXT == *paused20linesheld* ]]; }
    wait_until 10 held_twenty ||
        check_failed "$step: the status bar does not read 'Paused: 20 lines held'; it reads" \
            "'$STATUS_TEXT' (screen: $SHOT)"
    click_at "$button"
    cat "$S/before-menu-pause.txt" "$S/menu-held.txt" >"$S/after-menu-pause.txt"
    if ! wait_until 15 view_text_matches "$S/after-menu-pause.txt"; then
        shot resumed
        check_failed "$step: after a click on the tool bar's pause button the view is not the text" \
            "before followed by the 20 held lines; diff expected view:
$(diff "$S/after-menu-pause.txt" "$S/view.txt" | head -12 | sed 's/^/  | /')
  (screen: $SHOT)"
    fi
}

# pause_button: BUTTON is "x y", the middle of the tool bar button that shows
# the pause image, the best match for it below the menu bar.
pause_button() {
    shot tool-bar
    local top=$((WIN_Y + 18)) found x y
    # The image's clear pixels take the colour of the bar's empty right end.
    convert "$HERE/../../app/ui/images/toolbar/pause.xpm" -background "$(convert "$SHOT" -format \
        "%[pixel:p{$((WIN_X + WIN_W - 10)),$((top + 10))}]" info:)" -flatten -alpha off \
        "$S/pause-image.png"
    convert "$SHOT" -crop "${WIN_W}x$((VIEW_Y - top))+${WIN_X}+${top}" +repage -alpha off "$S/tool-bar.png"
    found=$(compare -metric RMSE -subimage-search "$S/tool-bar.png" "$S/pause-image.png" null: 2>&1)
    # "DISTORTION (NORMALISED) @ X,Y"
    if ! [[ $found =~ \(([0-9.e-]+)\)\ @\ ([0-9]+),([0-9]+) ]] ||
        awk -v d="${BASH_REMATCH[1]}" 'BEGIN { exit !(d > 0.15) }'; then
        check_failed "$step: no tool bar button shows the pause image; the best match: '$found'" \
            "(screen: $SHOT)"
        return 1
    fi
    x=${BASH_REMATCH[2]} y=${BASH_REMATCH[3]}
    BUTTON="$((WIN_X + x + 8)) $((top + y + 7))"
}

# click_menu_item KEYS TITLE WORD1 WORD2: opens a menu with KEYS and clicks its
# item whose words include WORD1 with WORD2 right of it on the same line.
click_menu_item() {
    local open=$1 title=$2 first=$3 second=$4
    focus "$WIN"
    keys "$open"
    if ! wait_until 10 menu_popup_shown; then
        shot "no-$title-menu"
        check_failed "$step: $open opened no menu (screen: $SHOT)"
        return 1
    fi
    local id x y w h item
    read -r id x y w h <<<"$MENU"
    shot "$title-menu"
    ocr "$SHOT" "${w}x${h}+${x}+${y}"
    item=$(awk 'NR == FNR { e[NR] = $0; n = NR; next }
                { for (i = 1; i <= n; i++) {
                      split(e[i], b, " "); d = $2 - b[2]
                      if (d >= -4 && d <= 4 && $1 > b[1]) {
                          printf "%d %d\n", b[1] + b[3] / 2, b[2] + b[4] / 2
                          exit
                      }
                  } }' <(ocr_boxes "^$first\$") <(ocr_boxes "^$second\$"))
    if [ -z "$item" ]; then
        check_failed "$step: the $title menu has no item '$first $second'; it reads '$OCR_TEXT'" \
            "(screen: $SHOT)"
        keys Escape
        return 1
    fi
    click_at "$item"
}

# A message box of the viewer on the last screenshot: its text in BOX_TEXT,
# and the keyboard focus on it.
message_box_text() {
    local box
    box=$(windows_named Tellarc | head -1)
    [ -n "$box" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$box")"
    ocr "$SHOT" "${WIDTH}x${HEIGHT}+${X}+${Y}"
    BOX_TEXT=$OCR_TEXT
    focus "$box"
}

# Find, then F3 while lines arrive: the next match above the end, not the end.
find_next_above_end() {
    local step="F3 while lines arrive"
    live_on
    to_top "$step" || return
    keys ctrl+f
    if ! wait_until 20 window_named_shown Find; then
        shot no-find
        check_failed "$step: Ctrl+F opened no 'Find' window within 20 s (screen: $SHOT)"
        return
    fi
    local dialog=$FOUND
    focus "$dialog"
    xdotool type --delay 15 "$FIND_WORD"
    keys Return
    caught_up "Find Next"
    shot found-first
    if message_box_text; then
        check_failed "$step: Find Next for '$FIND_WORD' from the top of the text found nothing;" \
            "a message box reads '$BOX_TEXT' (screen: $SHOT)"
        keys Return
        focus "$dialog"
    fi
    keys Escape
    if ! wait_until 10 window_named_gone Find; then
        shot find-stays
        check_failed "$step: Esc did not close the Find dialog (screen: $SHOT)"
        return
    fi
    focus "$WIN"
    arrive_unseen 2 "$step"
    clipboard_set "nothing was copied"
    keys F3
    arrive_unseen 2 "$step"
    shot after-f3
    local after=$SHOT
    keys ctrl+c
    local copied msg=""
    copied_into "$S/found.txt"
    copied=$(cat "$S/found.txt")
    if message_box_text; then
        msg="; a message box reads '$BOX_TEXT'"
        keys Return
    fi
    if [ "$copied" != "${FIND_WORD^}" ]; then
        check_failed "$step: Find '$FIND_WORD' from the top finds line 5; F3 should then select" \
            "'${FIND_WORD^}' in line 20, but Ctrl+C copied '$copied'$msg (screen after F3: $after)"
    fi
    # The match itself shows inverted, which the OCR may not read.
    shot found-shown
    ocr "$SHOT" "$VIEW_GEOM"
    [[ $OCR_TEXT == *row0020holdstheword* ]] ||
        check_failed "$step: line 20 with the match is not on screen; the view reads" \
            "'${OCR_TEXT:0:200}...' (screen: $SHOT)"
}

# Edit > Erase All empties the text without asking; Undo brings it all back.
erase_all_undo() {
    local step="Erase All, then Undo"
    local last
    last=$(tail -1 "$S/sent.txt")
    focus "$WIN"
    settled() { copy_all; grep -qF "$last" "$S/view.txt"; }
    wait_until 15 settled ||
        fatal "$step: the last line sent, '$last', is not in the view:$(echo; tail -3 "$S/view.txt" | show /dev/stdin)"
    cp "$S/view.txt" "$S/before-erase.txt"
    keys ctrl+End
    click_menu_item alt+e Edit erase all || return
    caught_up "Edit > Erase All"
    shot erased
    if message_box_text; then
        check_failed "$step: Erase All asked something: a message box reads '$BOX_TEXT' (screen: $SHOT)"
        keys Escape
    fi
    local red
    no_received_text_shown() {
        shot erased
        red=$(count_colour "$SHOT" '#800000' "$VIEW_GEOM")
        [ "$red" -eq 0 ]
    }
    wait_until 5 no_received_text_shown
    clipboard_set "nothing was copied"
    focus "$WIN"
    keys ctrl+a ctrl+c
    # An empty text copies nothing, so there is no copy to wait for: once the
    # viewer has taken the keys, a copy would own the clipboard.
    caught_up "Ctrl+A, Ctrl+C"
    if [ "$red" -gt 0 ] || [ "$(read_clipboard)" != "$CLIPBOARD_SET" ]; then
        read_clipboard >"$S/erased.txt"
        check_failed "$step: after Edit > Erase All the view is not empty: $red pixels of received" \
            "text show, and select all, copy gave:$(echo; show "$S/erased.txt" 200) (screen: $SHOT)"
    fi
    keys ctrl+End ctrl+z
    if ! wait_until 10 view_text_matches "$S/before-erase.txt"; then
        shot undone
        check_failed "$step: Ctrl+Z after Erase All did not bring the text back; the view has" \
            "$(lines_in "$S/view.txt") lines, $(lines_in "$S/before-erase.txt") before (screen: $SHOT)"
    fi
}
