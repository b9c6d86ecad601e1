# preview: File > Print Preview shows pages; the page choice outlives a restart.
# Checked: one page, the bar, Two Page, text arriving meanwhile, Close and Esc,
# and two pages again after a restart.

# Where the toolkit keeps the viewer's settings under XDG_CONFIG_HOME.
readonly CONFIG_FOLDER='Local AppWizard-Generated Applications'

scenario() {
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
    if ! wait_until 10 two_pages_shown preview-two; then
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
    local before
    before=$(ring_write_position "$CHANNEL")
    send "$S/during.txt"
    wait_until 10 all_taken "$CHANNEL" "$before" ||
        check_failed "the viewer did not read the channel within 10 s while the preview was shown" \
            "(ring B's positions: $(ring_positions "$CHANNEL"))"
    shot before-close
    ocr "$SHOT" "$bar"
    pos=$(ocr_centre '^close$')
    [ -n "$pos" ] || fatal "no 'Close' button found on the preview bar (screen: $SHOT)"
    click_at "$pos"
    if ! wait_until 10 preview_closed closed; then
        fatal "Close did not leave the preview: pages '$(tr '\n' ';' <<<"$PAGES")' ($SHOT)"
    fi
    cat "$S/sent.txt" "$S/during.txt" >"$S/all.txt"
    wait_for_view_text "$S/all.txt"

    # Esc leaves the preview too.
    open_preview again
    keys Escape
    if ! wait_until 10 preview_closed esc; then
        check_failed "Esc did not leave the preview (screen: $SHOT)"
        click_at "$pos"
        wait_until 10 preview_closed esc-close || fatal "the preview could not be left ($SHOT)"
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
    if ! wait_until 10 two_pages_shown restart-preview-two; then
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
    wait_until 10 preview_closed closed-again || fatal "Close did not leave the preview in the second run ($SHOT)"
    exit_answering_no
    [ "$EXIT_STATUS" -eq 0 ] || check_failed "the second viewer ended with status $EXIT_STATUS, expected 0"
}
