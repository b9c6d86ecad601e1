# received-text: text from tellarc-send shows in dark red; copy all gives it back.

readonly DARK_RED='#800000'

scenario() {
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
    if ! wait_until 10 red_enough; then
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
