# The channel's file in /dev/shm and who holds it.

readonly CHANNEL_FILE=/dev/shm/RozarEver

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

