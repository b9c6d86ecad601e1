#!/usr/bin/env bash
# Sets up printing for the print tests, and takes it down again.
#
#   scripts/print-setup.sh start   prints the folder the PDFs are written to
#   scripts/print-setup.sh stop
#
# start: runs the CUPS scheduler when none is running (a scheduler that is
# already up is used as it is), adds two cups-pdf queues, tellarc-pdf (made the
# default printer) and tellarc-pdf2, and waits until both are idle. The queues
# use a cups-pdf configuration of their own (/etc/cups/cups-pdf-tellarc.conf,
# picked by the device URI cups-pdf:/tellarc) that writes every job to one
# fixed folder, the file named after the job's title and labelled with its id:
# "<title>-job_<id>.pdf" (the label's place is the PPD's Label option). The
# folder is written to /run/tellarc-print/pdf-dir for the tests to read.
#
# stop: removes the queues, the configuration and the folders, gives the
# default back to the printer that had it, and ends the scheduler only if
# start began it. Both are safe to run twice; they say nothing on success.
set -euo pipefail

readonly STATE=/run/tellarc-print
readonly INSTANCE=tellarc
readonly QUEUES=(tellarc-pdf tellarc-pdf2)
readonly DEFAULT_QUEUE=tellarc-pdf
readonly CONF=/etc/cups/cups-pdf-$INSTANCE.conf
readonly OUT=/var/spool/cups-pdf/tellarc
readonly SPOOL=/var/spool/cups-pdf/tellarc-spool
readonly CUPSD=/usr/sbin/cupsd
readonly DEADLINE=30

UNDO_HINT=
fail() {
    echo "print-setup: $*$UNDO_HINT" >&2
    exit 1
}

# Runs a command as root: directly when we are root, else through sudo
# without a password prompt.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo -n "$@"
    fi
}

# Runs a command, showing its output only when it fails.
quiet() {
    local out
    if ! out=$("$@" 2>&1); then
        [ -n "$out" ] && echo "$out" >&2
        return 1
    fi
}

scheduler_up() { LC_ALL=C lpstat -r 2>/dev/null | grep -q '^scheduler is running'; }

ppd_file() {
    local f
    for f in /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd \
        /usr/share/cups/model/CUPS-PDF_opt.ppd /usr/share/cups/model/CUPS-PDF.ppd; do
        [ -r "$f" ] && { echo "$f"; return 0; }
    done
    return 1
}

# Whether process $1 is alive (an ended process nobody has reaped yet is not).
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# The pid recorded by start when it began the scheduler, if that process is
# still a running cupsd.
our_cupsd() {
    local pid
    [ -r "$STATE/cupsd.pid" ] || return 1
    pid=$(cat "$STATE/cupsd.pid")
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = cupsd ] && alive "$pid" || return 1
    echo "$pid"
}

# The scheduler keeps its state in these folders; what a scheduler started
# here adds to them goes when it stops.
readonly SCHEDULER_DIRS=(/etc/cups /var/cache/cups /var/spool/cups)
list_scheduler_files() {
    local d
    for d in "${SCHEDULER_DIRS[@]}"; do
        [ -d "$d" ] && as_root find "$d" -mindepth 1 -maxdepth 1
    done | LC_ALL=C sort
}

queue_idle() { LC_ALL=C lpstat -p "$1" 2>/dev/null | grep -q "^printer $1 is idle\.  enabled"; }

start() {
    if ! command -v lpstat >/dev/null || ! command -v lpadmin >/dev/null; then
        fail "lpstat and lpadmin are missing (packages cups-client, cups-bsd)"
    fi
    [ -x /usr/lib/cups/backend/cups-pdf ] || fail "the cups-pdf backend is missing (package cups-pdf)"
    local ppd
    ppd=$(ppd_file) || fail "no cups-pdf PPD file found (package cups-pdf)"

    as_root mkdir -p "$STATE" || fail "cannot create $STATE (run as root)"
    UNDO_HINT="; $0 stop undoes what was done"
    as_root chmod 755 "$STATE"

    if ! scheduler_up; then
        [ -x "$CUPSD" ] || fail "no scheduler is running and $CUPSD is missing (package cups-daemon)"
        # Kept from the first start, should a later one start cupsd again.
        [ -e "$STATE/files-before" ] || list_scheduler_files | as_root tee "$STATE/files-before" >/dev/null
        if [ ! -d /run/cups ]; then
            as_root mkdir -p /run/cups
            as_root touch "$STATE/made-run-cups"
        fi
        # Its own session, so that it outlives this script and ignores the
        # terminal's signals; stop ends it by the pid kept here.
        as_root bash -c "setsid '$CUPSD' -f </dev/null >>'$STATE/cupsd.log' 2>&1 & echo \$! >'$STATE/cupsd.pid'" ||
            fail "cannot start $CUPSD"
        local i
        for ((i = 0; i < DEADLINE * 10; i++)); do
            scheduler_up && break
            our_cupsd >/dev/null || fail "cupsd ended at start-up: $(tail -n 5 "$STATE/cupsd.log" 2>/dev/null)"
            sleep 0.1
        done
        scheduler_up || fail "cupsd did not answer within ${DEADLINE}s"
    fi

    # Whoever had the default before the first start gets it back at stop.
    if [ ! -e "$STATE/previous-default" ]; then
        local previous
        previous=$(LC_ALL=C lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p')
        [ "$previous" = "$DEFAULT_QUEUE" ] && previous=
        echo "$previous" | as_root tee "$STATE/previous-default" >/dev/null
    fi

    local group=lp
    getent group lpadmin >/dev/null && group=lpadmin
    if [ ! -d /var/spool/cups-pdf ]; then
        as_root mkdir -p /var/spool/cups-pdf
        as_root touch "$STATE/made-spool"
    fi
    as_root mkdir -p "$OUT" "$SPOOL"
    # Any user's jobs land here; each may remove only its own files.
    as_root chmod 1777 "$OUT"
    # cups-pdf hands each spool file to the job's owner, whose Ghostscript must reach it.
    as_root chmod 711 "$SPOOL"
    as_root tee "$CONF" >/dev/null <<EOF
# Written by Tellarc's scripts/print-setup.sh for the print tests; stop removes it.
Out $OUT
AnonDirName $OUT
Spool $SPOOL
Label 1
Grp $group
UserUMask 0022
AnonUMask 0022
Log $STATE
LogType 3
EOF
    as_root chmod 644 "$CONF"

    local q
    for q in "${QUEUES[@]}"; do
        quiet as_root lpadmin -p "$q" -E -v "cups-pdf:/$INSTANCE" -P "$ppd" \
            -D "Tellarc test PDF printer" -o printer-error-policy=abort-job ||
            fail "lpadmin could not add the queue $q"
        quiet as_root cupsenable "$q" || fail "cannot enable $q"
        quiet as_root cupsaccept "$q" || fail "cannot make $q accept jobs"
    done
    quiet as_root lpadmin -d "$DEFAULT_QUEUE" || fail "cannot make $DEFAULT_QUEUE the default printer"

    local i all
    for ((i = 0; i < DEADLINE * 10; i++)); do
        all=1
        for q in "${QUEUES[@]}"; do queue_idle "$q" || all=0; done
        [ $all -eq 1 ] && break
        sleep 0.1
    done
    if [ $all -ne 1 ]; then
        LC_ALL=C lpstat -p "${QUEUES[@]}" >&2 || true
        fail "the queues did not become idle within ${DEADLINE}s"
    fi
    [ "$(LC_ALL=C lpstat -d | sed -n 's/^system default destination: //p')" = "$DEFAULT_QUEUE" ] ||
        fail "$DEFAULT_QUEUE is not the default printer"

    echo "$OUT" | as_root tee "$STATE/pdf-dir.new" >/dev/null
    as_root mv -f "$STATE/pdf-dir.new" "$STATE/pdf-dir"
    echo "$OUT"
}

stop() {
    local q pid i
    if scheduler_up; then
        for q in "${QUEUES[@]}"; do
            if lpstat -v "$q" >/dev/null 2>&1; then
                as_root cancel -a -x "$q" >/dev/null 2>&1 || true
                quiet as_root lpadmin -x "$q" || fail "cannot remove the queue $q"
            fi
        done
        if [ -s "$STATE/previous-default" ]; then
            local previous
            previous=$(cat "$STATE/previous-default")
            if lpstat -v "$previous" >/dev/null 2>&1; then
                quiet as_root lpadmin -d "$previous" || echo "print-setup: could not give the default back to $previous" >&2
            fi
        fi
    fi

    if pid=$(our_cupsd); then
        as_root kill -TERM "$pid"
        for ((i = 0; i < DEADLINE * 10; i++)); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && fail "cupsd ($pid) did not end within ${DEADLINE}s"
        if [ -r "$STATE/files-before" ]; then
            local f
            list_scheduler_files | LC_ALL=C comm -13 "$STATE/files-before" - | while read -r f; do
                as_root rm -rf -- "$f"
            done
        fi
    fi
    for q in "${QUEUES[@]}"; do as_root rm -f "/var/cache/cups/$q.strings"; done

    as_root rm -f "$CONF"
    as_root rm -rf "$OUT" "$SPOOL"
    if [ -e "$STATE/made-spool" ]; then
        as_root rmdir /var/spool/cups-pdf 2>/dev/null || true
    fi
    # What the scheduler left in the folder start made for it.
    if [ -e "$STATE/made-run-cups" ] && ! our_cupsd >/dev/null && ! scheduler_up; then
        as_root rm -rf /run/cups/certs
        as_root rm -f /run/cups/printcap /run/cups/cups.sock
        as_root rmdir /run/cups 2>/dev/null || true
    fi
    as_root rm -rf "$STATE"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *)
        echo "usage: $0 start|stop" >&2
        exit 2
        ;;
esac
