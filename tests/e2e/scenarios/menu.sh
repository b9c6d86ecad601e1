# menu: Alt+F opens the File menu, Esc closes it.

scenario() {
    start_viewer
    focus "$WIN"
    no_menu || fatal "a menu window is open before any key was pressed: $(menus)"
    keys alt+f
    if ! wait_until 10 menu_popup_shown; then
        shot no-menu
        fatal "Alt+F opened no menu window within 10 s; visible override-redirect windows:" \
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
    if ! wait_until 10 no_menu; then
        shot menu-still-open
        check_failed "Esc did not close the File menu within 10 s (screen: $SHOT)"
    fi
    viewer_alive || fatal "the viewer ended while the menu was used; log:$(echo; show "$VIEWER_LOG")"
}
