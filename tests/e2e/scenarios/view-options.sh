# view-options: fixed-width text by default; Word Wrap off shows a 10,000-character line as one line with a horizontal scroll bar; a chosen font and the wrap survive a restart.
#
# Widths on screen tell the fonts apart: a line of 40 "l" is as wide as one of
# 40 "M" in a fixed-width font, and less than half as wide in a proportional
# one. Lines are counted as bands of pixel rows that hold received text;
# capitals and digits only, so that no descender meets the next line.

# shellcheck source=/dev/null
source "$HERE/lib/live.sh"

readonly CHOSEN_FAMILY='DejaVu Serif'

scenario() {
    start_viewer
    focus "$WIN"
    find_view_area
    printf '%s\n' "$(printf 'l%.0s' $(seq 40))" "$(printf 'M%.0s' $(seq 40))" >"$S/narrow-wide.txt"
    cp "$S/narrow-wide.txt" "$S/sent.txt"
    send "$S/narrow-wide.txt"
    wait_for_view_text "$S/sent.txt"
    check_widths "the default font" fixed

    view_menu_item w "Word Wrap"
    local long
    long=$(head -c 10000 < <(yes 'LONG LINE 0123456789 ' | tr -d '\n'))
    printf '%s\nAFTER THE LONG LINE\n' "$long" >"$S/long.txt"
    cat "$S/long.txt" >>"$S/sent.txt"
    send "$S/long.txt"
    wait_for_view_text "$S/sent.txt"
    check_one_line_and_scroll_bar "with Word Wrap off" 4

    choose_font
    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] || check_failed "the viewer ended with status $EXIT_STATUS after File > Exit, No"
    local conf="$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/Tellarc.conf"
    grep -q '^WordWrap=false$' "$conf" ||
        check_failed "Tellarc.conf does not keep WordWrap=false:$(echo; show "$conf")"
    grep -q "^Font=\"$CHOSEN_FAMILY,10,.*,Book\"$" "$conf" ||
        check_failed "Tellarc.conf does not keep the font $CHOSEN_FAMILY:$(echo; show "$conf")"

    # The same settings folder: the choices of the last run apply.
    start_viewer
    focus "$WIN"
    find_view_area
    cp "$S/narrow-wide.txt" "$S/sent.txt"
    cat "$S/long.txt" >>"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    check_widths "after a restart with $CHOSEN_FAMILY chosen" proportional
    check_one_line_and_scroll_bar "after a restart" 4
    viewer_alive || fatal "the viewer ended during the scenario; its log:$(echo; show "$VIEWER_LOG")"
}

# view_menu_item LETTER WHAT: Alt+V, then the item's letter.
view_menu_item() {
    focus "$WIN"
    keys alt+v
    if ! wait_until 10 menu_popup_shown; then
        shot no-view-menu
        fatal "Alt+V opened no menu within 10 s (screen: $SHOT)"
    fi
    keys "$1"
    wait_until 10 no_menu || fatal "the View menu stayed open after '$1' ($2)"
}

# View > Font...: the family and the style typed into the dialog's fields, Return.
choose_font() {
    view_menu_item n "Font..."
    if ! wait_until 20 window_named_shown Font; then
        shot no-font-dialog
        fatal "View > Font (Alt+V, N) opened no 'Font' window within 20 s (screen: $SHOT)"
    fi
    local dialog=$FOUND
    focus "$dialog"
    # Each field passes the keys to its list, which finds what is typed.
    xdotool type --delay 15 "$CHOSEN_FAMILY"
    keys Tab
    xdotool type --delay 15 "Book"
    shot font-dialog
    keys Return
    wait_until 10 window_named_gone Font || fatal "the Font dialog did not close on Return (screen: $SHOT)"
}

# text_bands: "top bottom left right" of each band of pixel rows in the view
# that holds received text: dark red, or dark red smoothed into the white
# at a letter's edge (red well above green).
text_bands() {
    convert "$SHOT" -crop "$VIEW_GEOM" +repage -alpha off txt:- 2>/dev/null |
        awk -F'[,:() ]+' '
            # "x,y: (r,g,b)  #rrggbb  name"
            NR > 1 {
                if ($3 - $4 < 48) next
                y = $2; x = $1
                if (!(y in lo) || x < lo[y]) lo[y] = x
                if (!(y in hi) || x > hi[y]) hi[y] = x
            }
            END {
                for (y in lo) ys[++n] = y + 0
                # Rows in order, then runs of neighbouring rows are one band.
                for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (ys[j] < ys[i]) { t = ys[i]; ys[i] = ys[j]; ys[j] = t }
                for (i = 1; i <= n; i++) {
                    y = ys[i]
                    if (i == 1 || y > prev + 1) { if (i > 1) print top, prev, l, r; top = y; l = lo[y]; r = hi[y] }
                    if (lo[y] < l) l = lo[y]
                    if (hi[y] > r) r = hi[y]
                    prev = y
                }
                if (n) print top, prev, l, r
            }'
}

# check_widths WHEN fixed|proportional: the first two lines, 40 "l" and 40 "M".
check_widths() {
    focus "$WIN"
    keys ctrl+Home
    local bands narrow wide
    # The check itself is what is waited for, so a slow repaint only makes it slower.
    widths_as_expected() {
        shot "widths-$1"
        bands=$(text_bands)
        narrow=$(sed -n 1p <<<"$bands" | awk '{ print $4 - $3 + 1 }')
        wide=$(sed -n 2p <<<"$bands" | awk '{ print $4 - $3 + 1 }')
        [ -n "$narrow" ] && [ -n "$wide" ] && [ "$wide" -gt 0 ] || return 1
        case $1 in
            fixed) [ $((narrow * 10)) -ge $((wide * 9)) ] ;;
            proportional) [ $((narrow * 10)) -le $((wide * 6)) ] ;;
        esac
    }
    wait_until 5 widths_as_expected "$2"
    if [ -z "$narrow" ] || [ -z "$wide" ] || [ "$wide" -le 0 ]; then
        check_failed "$1: the lines of 'l' and 'M' are not found on the screen (bands: $(tr '\n' ';' <<<"$bands"); screen: $SHOT)"
        return
    fi
    say "view-options: $1: 40 'l' are $narrow px wide, 40 'M' $wide px"
    case $2 in
        fixed) [ $((narrow * 10)) -ge $((wide * 9)) ] ||
            check_failed "$1: the text is not fixed-width: 40 'l' are $narrow px wide, 40 'M' $wide px (screen: $SHOT)" ;;
        proportional) [ $((narrow * 10)) -le $((wide * 6)) ] ||
            check_failed "$1: the text is not in the chosen proportional font: 40 'l' are $narrow px wide, 40 'M' $wide px (screen: $SHOT)" ;;
    esac
}

# check_one_line_and_scroll_bar WHEN LINES: the text holds LINES lines, the
# long one among them, and the view shows exactly LINES bands of text (the
# long line wrapped would fill the view); the bottom rows of the text area
# are a scroll bar, not the white of the text's background.
check_one_line_and_scroll_bar() {
    focus "$WIN"
    keys ctrl+Home
    local bands n
    lines_shown() {
        shot "no-wrap"
        bands=$(text_bands)
        n=$(grep -c . <<<"$bands")
        [ "$n" -eq "$1" ]
    }
    wait_until 5 lines_shown "$2" ||
        check_failed "$1: the view shows $n lines of text, expected $2 (the long line unwrapped); bands: $(tr '\n' ';' <<<"$bands") (screen: $SHOT)"
    local strip=$((VIEW_W - 20))x6+$VIEW_X+$((VIEW_Y + VIEW_H - 6)) white
    white=$(count_colour "$SHOT" '#FFFFFF' "$strip")
    [ "$white" -lt $(((VIEW_W - 20) * 6 / 4)) ] ||
        check_failed "$1: no horizontal scroll bar: the bottom rows of the text area ($strip) are $white of $(((VIEW_W - 20) * 6)) pixels white (screen: $SHOT)"
}
