# File > Print Preview: finding its pages on a screenshot, its bar, and the
# printers it lays the pages out for.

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
    wait_until 20 preview_or_box "$1" ||
        fatal "File > Print Preview ($1) shows no page within 20 s (screen: $SHOT)"
}
