#!/usr/bin/env bash
# A viewer ended with SIGTERM or SIGINT leaves the event loop: it exits with
# status 0, and as the channel's last user it removes the name.
#   terminate.sh TELLARC_BINARY SIGNAL
set -uo pipefail
viewer=$1
sig=$2
shm=/dev/shm/RozarEver
if [ -e "$shm" ]; then
    echo "skipped: $shm exists, another viewer or producer may be using it"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen "$viewer" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [ -e "$shm" ] && break; sleep 0.05; done
[ -e "$shm" ] || { echo "FAIL: the viewer never attached to the channel"; kill -9 $pid; exit 1; }
sleep 0.3
kill "-$sig" "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then echo "FAIL: exit status $status after SIG$sig"; cat "$work/err"; exit 1; fi
if [ -e "$shm" ]; then echo "FAIL: $shm is still there after SIG$sig"; rm -f "$shm"; exit 1; fi
echo "ok: SIG$sig gave status 0 and removed the channel name"
