# channel: a viewer started with --channel NAME shows what tellarc-send sends to
# NAME, and nothing that is sent to another channel.

scenario() {
    start_viewer
    local other
    new_channel other other
    # Text for another channel goes first, so that the view, had it received
    # it, would not be the viewer's own text alone. A reader on that channel
    # shows the text really went out.
    start_cat "$other" "$S/other.out"
    echo "Sent to the other channel; no viewer of $CHANNEL may show it." >"$S/other.txt"
    send "$S/other.txt" "$other"
    cat_has_it() { cmp -s "$S/other.txt" "$S/other.out"; }
    wait_until 15 cat_has_it ||
        fatal "tellarc-cat on '$other' did not get what was sent there; it wrote:$(echo; show "$S/other.out")"

    {
        echo "Sent to $CHANNEL."
        echo "Only this text belongs in the view."
    } >"$S/sent.txt"
    send "$S/sent.txt"
    wait_for_view_text "$S/sent.txt"
    shot received

    # Nor did the viewer's text reach the other channel.
    stop_cat "$CAT_PID"
    cmp -s "$S/other.txt" "$S/other.out" ||
        check_failed "the reader on '$other' got more than was sent there:$(echo; show "$S/other.out")"
    channel_exists "$CHANNEL" ||
        check_failed "$(channel_file "$CHANNEL") does not exist while the viewer on it runs"
}
