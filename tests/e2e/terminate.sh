#!/usr/bin/env bash
# A viewer ended with SIGTERM or SIGINT leaves the event loop: it exits with
# status 0, and as the channel's last user it removes the name.
#   terminate.sh TELLARC_BINARY SIGNAL
# The viewer runs on a channel of its own, so nothing else is disturbed and
# this may run beside other tests.
set -uo pipefail
viewer=$1
sig=$2
channel=tellarc-e2e.terminate-$sig.$$
while [ -e "/dev/shm/$channel" ]; do channel=$channel.$RANDOM; done
shm=/dev/shm/$channel
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$work"
    # Left only by a viewer that had to be killed.
    rm -f "$shm"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls; a slow machine only makes it slower.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}
# The handler is in place once the kernel lists the signal as caught; a
# signal that comes before that would end the process the default way.
catches() {
    local mask bit
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
    [ -n "$mask" ] || return 1
    bit=$(kill -l "$sig")
    (( (16#$mask >> (bit - 1)) & 1 ))
}
attached() { [ -e "$shm" ] && catches; }

XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen \
    "$viewer" --channel "$channel" 2>"$work/err" &
pid=$!
if ! wait_for 30 attached; then
    echo "FAIL: within 30 s the viewer did not attach to $shm and catch SIG$sig" \
        "(section: $([ -e "$shm" ] && echo yes || echo no))"
    cat "$work/err"
    exit 1
fi
kill "-$sig" "$pid"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then echo "FAIL: exit status $status after SIG$sig"; cat "$work/err"; exit 1; fi
if [ -e "$shm" ]; then echo "FAIL: $shm is still there after SIG$sig"; exit 1; fi
echo "ok: SIG$sig gave status 0 and removed the channel name"
