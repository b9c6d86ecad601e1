#!/usr/bin/env bash
# Prints with the real tellarc on the cups-pdf queues that
# scripts/print-setup.sh adds, and reads the paper as a person would: the PDF
# page is rendered at 150 dpi, its text is read back by OCR, and the ink is
# measured against the half-inch (75 pixel) margins.
#
#   print_test.sh CASE PATH-TO-TELLARC
#
# CASE: default_printer | named_printer | unknown_printer | unreadable_file |
#       two_pages | no_printers
# Exits 0 when the case passes, 1 when it fails, 77 when no cups-pdf queue is
# set up (run scripts/print-setup.sh start first). no_printers needs no queue:
# it points tellarc at a print system that is not there.
set -uo pipefail

readonly CASE=${1:?case}
readonly TELLARC=${2:?path to tellarc}
readonly STATE=/run/tellarc-print
readonly DEFAULT_QUEUE=tellarc-pdf
readonly NAMED_QUEUE=tellarc-pdf2
readonly DPI=150
readonly MARGIN=75          # half an inch at 150 dpi
readonly MARGIN_MIN=70      # anti-aliasing can reach a few pixels outside the glyph box
readonly MARGIN_MAX=95      # the glyph's side bearing and the line's leading
readonly RUN_DEADLINE=60    # seconds tellarc may take to end
readonly JOB_DEADLINE=120   # seconds the scheduler and cups-pdf may take to write the PDF

log() { echo "$*"; }
FAILED=0
fail() {
    echo "FAIL: $*" >&2
    FAILED=1
}
die() {
    fail "$@"
    exit 1
}

[ -x "$TELLARC" ] || die "$TELLARC is not an executable"
command -v timeout >/dev/null || die "timeout is missing (package coreutils)"

# ---- is there anything to print on? -----------------------------------------

queue_is_cups_pdf() { LC_ALL=C lpstat -v "$1" 2>/dev/null | grep -q ": cups-pdf:/"; }

PDF_DIR=
if [ "$CASE" != no_printers ]; then
    have_queue=0
    have_state=0
    command -v lpstat >/dev/null && queue_is_cups_pdf "$DEFAULT_QUEUE" && queue_is_cups_pdf "$NAMED_QUEUE" &&
        have_queue=1
    [ -s "$STATE/pdf-dir" ] && have_state=1
    if [ $have_queue -eq 0 ] && [ $have_state -eq 0 ]; then
        echo "SKIP: no cups-pdf queue is set up; run scripts/print-setup.sh start"
        exit 77
    fi
    [ $have_queue -eq 1 ] || die "$STATE/pdf-dir exists but $DEFAULT_QUEUE and $NAMED_QUEUE are not cups-pdf queues of a running scheduler (lpstat -v: $(lpstat -v 2>&1 | tr '\n' ' '))"
    [ $have_state -eq 1 ] || die "the queues exist but $STATE/pdf-dir is missing; run scripts/print-setup.sh start"
    PDF_DIR=$(cat "$STATE/pdf-dir")
    [ -d "$PDF_DIR" ] || die "the cups-pdf output folder $PDF_DIR does not exist"
    for tool in pdfinfo pdftoppm tesseract convert identify; do
        command -v "$tool" >/dev/null || die "$tool is missing (see TELLARC_TEST_PACKAGES in scripts/deps.sh)"
    done
fi

# ---- a private place for the run ---------------------------------------------

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tellarc-print.XXXXXX") || die "mktemp failed"
mkdir -p "$WORK/config" "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
MADE_PDFS=()
OUR_JOBS=()  # "QUEUE ID"
cleanup() {
    local f job q id i
    # A job that failed a check may still be running: it is cancelled, and
    # whatever it wrote goes too.
    for job in "${OUR_JOBS[@]}"; do
        read -r q id <<<"$job"
        cancel "$q-$id" >/dev/null 2>&1 || true
        for ((i = 0; i < 50; i++)); do
            jobs_in not-completed | grep -qx "$q $id" || break
            sleep 0.2
        done
        for f in "$PDF_DIR"/*-job_"$id".pdf "$PDF_DIR"/job_"$id"-*.pdf; do
            [ -f "$f" ] && ! printf '%s\n' "${MADE_PDFS[@]}" | grep -qxF "$f" && MADE_PDFS+=("$f")
        done
    done
    for f in "${MADE_PDFS[@]}"; do
        if [ $FAILED -ne 0 ] && [ -f "$f" ]; then
            cp -f "$f" "./failed-$CASE.pdf" 2>/dev/null &&
                echo "the PDF is kept as $PWD/failed-$CASE.pdf" >&2
        fi
        rm -f "$f"
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# ---- documents ---------------------------------------------------------------

readonly RTF_HEAD='{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss DejaVu Sans;}}{\colortbl;\red0\green0\blue0;\red139\green0\blue0;}'

# Two short lines, the first black and the second dark red, then a paragraph
# long enough to wrap, so that the ink reaches the right margin.
write_short_document() {
    {
        echo "$RTF_HEAD"
        printf '%s\n' '\pard\f0\fs36\cf1 Quokka lantern marmalade\par' '\cf2 Zeppelin orchid harbour\par'
        printf '\\cf1 '
        local i
        for ((i = 0; i < 8; i++)); do printf 'copper wagon tulip '; done
        printf '%s\n' '\par' '}'
    } >"$1"
}
readonly SHORT_WORDS_BLACK=(quokka lantern marmalade)
readonly SHORT_WORDS_RED=(zeppelin orchid harbour)

# Numbered rows, more than one page holds.
readonly ROWS=60
write_long_document() {
    {
        echo "$RTF_HEAD"
        printf '\\pard\\f0\\fs36\\cf1 '
        local i
        for ((i = 1; i <= ROWS; i++)); do printf 'Row %02d ember\\par\n' "$i"; done
        echo '}'
    } >"$1"
}

# ---- running tellarc ---------------------------------------------------------

RUN_STATUS=0
RUN_STDERR=
EXTRA_ENV=()
# Runs tellarc with the given arguments in a private environment and on a
# channel of its own, plus the settings in EXTRA_ENV, ending it if it has not
# ended by the deadline.
run_tellarc() {
    env -u PRINTER -u LPDEST -u DISPLAY -u WAYLAND_DISPLAY "${EXTRA_ENV[@]}" \
        HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime" \
        QT_QPA_PLATFORM=offscreen \
        timeout -k 5 "$RUN_DEADLINE" "$TELLARC" --channel "tellarc-print-$$" "$@" \
        </dev/null >"$WORK/stdout" 2>"$WORK/stderr"
    RUN_STATUS=$?
    RUN_STDERR=$(grep -v '^QStandardPaths: ' "$WORK/stderr")
    if [ $RUN_STATUS -eq 124 ] || [ $RUN_STATUS -eq 137 ]; then
        die "tellarc $* did not end within ${RUN_DEADLINE}s: it is blocked (a message box that nobody can answer offscreen?); stderr: ${RUN_STDERR:-<empty>}"
    fi
}

# ---- the scheduler's jobs ----------------------------------------------------

# Lines "QUEUE ID" for the jobs in the given state (all, completed,
# not-completed) on every queue.
jobs_in() {
    LC_ALL=C lpstat -W "$1" -o 2>/dev/null | awk '{ n = split($1, p, "-"); id = p[n]; q = substr($1, 1, length($1) - length(id) - 1); print q, id }'
}

highest_job_id() {
    jobs_in all | awk 'BEGIN { m = 0 } $2 + 0 > m { m = $2 + 0 } END { print m }'
}

# The jobs newer than $1, as "QUEUE ID" lines.
jobs_after() { jobs_in all | awk -v after="$1" '$2 + 0 > after + 0'; }

# Waits for the one job newer than $1 to complete, checks it went to queue $2,
# and sets PDF to the file cups-pdf wrote for it.
PDF=
wait_for_pdf() {
    local before=$1 queue=$2 new="" job_queue job_id i
    for ((i = 0; i < JOB_DEADLINE * 5; i++)); do
        new=$(jobs_after "$before")
        [ -n "$new" ] && break
        sleep 0.2
    done
    [ -n "$new" ] || die "no print job reached the scheduler within ${JOB_DEADLINE}s"
    while read -r job_queue job_id; do OUR_JOBS+=("$job_queue $job_id"); done <<<"$new"
    [ "$(echo "$new" | wc -l)" -eq 1 ] || die "expected one print job, the scheduler has: $(echo "$new" | tr '\n' ';')"
    read -r job_queue job_id <<<"$new"
    [ "$job_queue" = "$queue" ] || die "job $job_id went to the queue $job_queue, expected $queue"
    log "job $job_id on $job_queue"

    for ((i = 0; i < JOB_DEADLINE * 5; i++)); do
        jobs_in completed | grep -qx "$queue $job_id" && break
        sleep 0.2
    done
    jobs_in completed | grep -qx "$queue $job_id" ||
        die "job $queue-$job_id did not complete within ${JOB_DEADLINE}s ($(LC_ALL=C lpstat -p "$queue" 2>&1))"

    # cups-pdf names the file after the job's title and labels it with the
    # job id, before or after the title depending on its Label setting.
    local found=()
    for ((i = 0; i < 25; i++)); do
        found=()
        for f in "$PDF_DIR"/*-job_"$job_id".pdf "$PDF_DIR"/job_"$job_id"-*.pdf; do
            [ -f "$f" ] && found+=("$f")
        done
        [ ${#found[@]} -gt 0 ] && break
        sleep 0.2
    done
    [ ${#found[@]} -eq 1 ] ||
        die "expected one PDF for job $job_id in $PDF_DIR, found ${#found[@]}: $(cd "$PDF_DIR" && echo *)"
    PDF=${found[0]}
    MADE_PDFS+=("$PDF")
    pdfinfo "$PDF" >/dev/null 2>&1 || die "$PDF is not a readable PDF"
}

pdf_pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }

# Renders every page of $1 to $WORK/page-N.png (N from 1, no leading zeros).
render() {
    rm -f "$WORK"/page-*.png
    pdftoppm -q -r "$DPI" -png "$1" "$WORK/raw" || die "pdftoppm could not render $1"
    local f n
    for f in "$WORK"/raw-*.png; do
        n=${f##*-}
        n=${n%.png}
        mv "$f" "$WORK/page-$((10#$n)).png"
    done
}

# "W H" of an image.
image_size() { identify -format '%w %h' "$1"; }

# "LEFT TOP RIGHT BOTTOM" of the ink (anything not near white) on an image,
# inclusive pixel coordinates; "none" on a blank page. With a colour, only
# the pixels near that colour count as ink.
ink_box() {
    local image=$1 colour=${2:-} box
    if [ -n "$colour" ]; then
        box=$(convert "$image" -fuzz 20% -fill white +opaque "$colour" -fuzz 10% -format '%@' info: 2>/dev/null)
    else
        box=$(convert "$image" -fuzz 10% -format '%@' info: 2>/dev/null)
    fi
    # WxH+X+Y
    local w h x y
    if [[ $box =~ ^([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)$ ]]; then
        w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
    else
        echo none
        return
    fi
    # Where there is no ink, ImageMagick reports an empty box.
    if [ "$w" -eq 0 ] || [ "$h" -eq 0 ]; then
        echo none
        return
    fi
    echo "$x $y $((x + w - 1)) $((y + h - 1))"
}

in_range() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }

# Checks that the ink on page image $1 starts half an inch from the left and
# top edges and stays out of the right and bottom margins. Sets INK_* and
# PAGE_* to the measurement (INK_RIGHT empty on a blank page).
INK_RIGHT=
check_margins() {
    local image=$1 label=$2 box
    INK_RIGHT=
    box=$(ink_box "$image")
    if [ "$box" = none ]; then
        fail "$label: the page is blank"
        return
    fi
    read -r INK_LEFT INK_TOP INK_RIGHT INK_BOTTOM <<<"$box"
    read -r PAGE_W PAGE_H < <(image_size "$image")
    local right_gap=$((PAGE_W - 1 - INK_RIGHT)) bottom_gap=$((PAGE_H - 1 - INK_BOTTOM))
    log "$label: ${PAGE_W}x${PAGE_H} px; ink from x=$INK_LEFT y=$INK_TOP to x=$INK_RIGHT y=$INK_BOTTOM; blank right $right_gap px, blank bottom $bottom_gap px"
    in_range "$INK_LEFT" $MARGIN_MIN $MARGIN_MAX ||
        fail "$label: the ink starts $INK_LEFT px from the left edge; a half-inch margin puts it at $MARGIN_MIN..$MARGIN_MAX"
    in_range "$INK_TOP" $MARGIN_MIN $MARGIN_MAX ||
        fail "$label: the ink starts $INK_TOP px from the top edge; a half-inch margin puts it at $MARGIN_MIN..$MARGIN_MAX"
    [ "$right_gap" -ge $MARGIN_MIN ] ||
        fail "$label: ink $right_gap px from the right edge, inside the half-inch ($MARGIN px) margin"
    [ "$bottom_gap" -ge $MARGIN_MIN ] ||
        fail "$label: ink $bottom_gap px from the bottom edge, inside the half-inch ($MARGIN px) margin"
}

# OCR text of an image, lower case.
read_page() { tesseract "$1" - 2>/dev/null | tr '[:upper:]' '[:lower:]'; }

# ---- the cases ---------------------------------------------------------------

case_default_printer() {
    local doc="$WORK/quokka-note.rtf" before
    write_short_document "$doc"
    before=$(highest_job_id)
    run_tellarc -p "$doc"
    [ $RUN_STATUS -eq 0 ] || die "tellarc -p exited with $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    ! grep -q '^tellarc: ' <<<"$RUN_STDERR" || fail "tellarc -p printed and still said: $RUN_STDERR"
    wait_for_pdf "$before" "$DEFAULT_QUEUE"

    local pages
    pages=$(pdf_pages "$PDF")
    [ "$pages" = 1 ] || fail "the short document printed on $pages pages, expected 1"
    render "$PDF"
    local page="$WORK/page-1.png"
    check_margins "$page" "page 1"
    # The wrapped paragraph is laid out to the width between the margins:
    # its lines reach to within a word of the right margin.
    if [ -n "$INK_RIGHT" ]; then
        local reach=$((PAGE_W - MARGIN - INK_RIGHT))
        [ "$reach" -le 250 ] ||
            fail "the wrapped lines end $reach px before the right margin; the text is not laid out to the page's width"
    fi

    local text word
    text=$(read_page "$page")
    log "OCR: $(echo "$text" | tr -s '\n' '|')"
    for word in "${SHORT_WORDS_BLACK[@]}" "${SHORT_WORDS_RED[@]}" copper wagon tulip; do
        grep -qw "$word" <<<"$text" || fail "the printed page does not read \"$word\""
    done
    local black_line red_line
    black_line=$(grep -n -w quokka <<<"$text" | head -n 1 | cut -d: -f1)
    red_line=$(grep -n -w zeppelin <<<"$text" | head -n 1 | cut -d: -f1)
    if [ -n "$black_line" ] && [ -n "$red_line" ] && [ "$black_line" -ge "$red_line" ]; then
        fail "the lines are out of order on paper"
    fi

    # Colour: the second line is dark red, the first black.
    local red black
    red=$(ink_box "$page" 'rgb(139,0,0)')
    black=$(ink_box "$page" 'rgb(0,0,0)')
    log "dark red ink: $red; black ink: $black"
    if [ "$red" = none ]; then
        fail "no dark red ink on the page: the colour of the second line was lost"
    elif [ "$black" = none ]; then
        fail "no black ink on the page"
    else
        local red_top black_top
        red_top=$(cut -d' ' -f2 <<<"$red")
        black_top=$(cut -d' ' -f2 <<<"$black")
        in_range "$black_top" $MARGIN_MIN $MARGIN_MAX || fail "the black first line starts at y=$black_top"
        [ "$red_top" -gt $((black_top + 20)) ] || fail "the dark red ink starts at y=$red_top, not below the black first line (y=$black_top)"
    fi
}

case_named_printer() {
    local doc="$WORK/zeppelin-memo.rtf" before
    write_short_document "$doc"
    before=$(highest_job_id)
    # The driver and port are accepted and not used.
    run_tellarc -pt "$doc" "$NAMED_QUEUE" some-driver some-port
    [ $RUN_STATUS -eq 0 ] || die "tellarc -pt exited with $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    ! grep -q '^tellarc: ' <<<"$RUN_STDERR" || fail "tellarc -pt printed and still said: $RUN_STDERR"
    wait_for_pdf "$before" "$NAMED_QUEUE"
    render "$PDF"
    check_margins "$WORK/page-1.png" "page 1"
    local text
    text=$(read_page "$WORK/page-1.png")
    log "OCR: $(echo "$text" | tr -s '\n' '|')"
    if ! grep -qw zeppelin <<<"$text" || ! grep -qw quokka <<<"$text"; then
        fail "the page printed on $NAMED_QUEUE does not carry the document's text"
    fi
}

# Nothing may reach any queue.
expect_no_job() {
    local before=$1 new q id
    # A job would have been queued before tellarc ended.
    new=$(jobs_after "$before")
    if [ -n "$new" ]; then
        while read -r q id; do OUR_JOBS+=("$q $id"); done <<<"$new"
        fail "a print job was made anyway: $(echo "$new" | tr '\n' ';')"
    fi
}

case_unknown_printer() {
    local doc="$WORK/orchid.rtf" before queue="tellarc-no-such-printer-$$"
    write_short_document "$doc"
    LC_ALL=C lpstat -v "$queue" >/dev/null 2>&1 && die "a queue named $queue exists"
    before=$(highest_job_id)
    run_tellarc -pt "$doc" "$queue" some-driver some-port
    log "exit status $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    [ $RUN_STATUS -ne 0 ] || fail "printing on an unknown printer exited with 0"
    [ $RUN_STATUS -eq 1 ] || fail "printing on an unknown printer exited with $RUN_STATUS, expected 1"
    grep -qF "Could not start print job." <<<"$RUN_STDERR" ||
        fail "the message \"Could not start print job.\" was not shown (stderr: ${RUN_STDERR:-<empty>})"
    grep -qF "No printers are installed" <<<"$RUN_STDERR" &&
        fail "with printers installed, the message says none are"
    expect_no_job "$before"
}

case_unreadable_file() {
    local before missing="$WORK/no-such-folder/missing.rtf"
    before=$(highest_job_id)
    run_tellarc -p "$missing"
    log "exit status $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    [ $RUN_STATUS -ne 0 ] || fail "printing a file that cannot be opened exited with 0"
    [ $RUN_STATUS -eq 1 ] || fail "printing a file that cannot be opened exited with $RUN_STATUS, expected 1"
    expect_no_job "$before"

    # A folder is not a file either.
    mkdir -p "$WORK/folder.rtf"
    before=$(highest_job_id)
    run_tellarc -p "$WORK/folder.rtf"
    log "folder: exit status $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    [ $RUN_STATUS -eq 1 ] || fail "printing a folder exited with $RUN_STATUS, expected 1"
    expect_no_job "$before"
}

case_two_pages() {
    local doc="$WORK/ember-rows.rtf" before
    write_long_document "$doc"
    before=$(highest_job_id)
    run_tellarc -p "$doc"
    [ $RUN_STATUS -eq 0 ] || die "tellarc -p exited with $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    wait_for_pdf "$before" "$DEFAULT_QUEUE"
    local pages
    pages=$(pdf_pages "$PDF")
    log "pages: $pages"
    [ "$pages" = 2 ] || die "$ROWS rows printed on $pages pages, expected 2"
    render "$PDF"
    check_margins "$WORK/page-1.png" "page 1"
    check_margins "$WORK/page-2.png" "page 2"

    # Every row is on paper exactly once, in order: the first page ends where
    # the second begins.
    local p rows=() text
    for p in 1 2; do
        text=$(read_page "$WORK/page-$p.png")
        local page_rows
        page_rows=$(grep -o -E 'row [0-9]{2}' <<<"$text" | awk '{ print $2 + 0 }' | tr '\n' ' ')
        log "page $p rows: $page_rows"
        # shellcheck disable=SC2206
        rows+=($page_rows)
    done
    local expected actual
    expected=$(seq -s ' ' 1 "$ROWS")
    actual=${rows[*]}
    [ "$actual" = "$expected" ] ||
        fail "the rows on paper are \"$actual\", expected each of 1..$ROWS once, in order"
}

expect_no_printers() {
    log "tellarc $1: exit status $RUN_STATUS; stderr: ${RUN_STDERR:-<empty>}"
    [ $RUN_STATUS -eq 1 ] || fail "tellarc $1 with no printers exited with $RUN_STATUS, expected 1"
    grep -qF "No printers are installed." <<<"$RUN_STDERR" ||
        fail "tellarc $1 with no printers did not say \"No printers are installed.\" (stderr: ${RUN_STDERR:-<empty>})"
}

# No print system answers: tellarc finds no printer at all and says so.
case_no_printers() {
    local doc="$WORK/harbour.rtf"
    write_short_document "$doc"
    EXTRA_ENV=(CUPS_SERVER="$WORK/no-print-system.sock")
    run_tellarc -p "$doc"
    expect_no_printers -p
    run_tellarc -pt "$doc" "$DEFAULT_QUEUE" some-driver some-port
    expect_no_printers -pt
    EXTRA_ENV=()
}

case "$CASE" in
    default_printer | named_printer | unknown_printer | unreadable_file | two_pages | no_printers)
        "case_$CASE" ;;
    *) die "unknown case $CASE" ;;
esac
[ $FAILED -eq 0 ] || exit 1
echo "PASS: $CASE"
