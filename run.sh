#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer. Without a display it
# runs a demo under a virtual X server instead: the viewer, a producer sending
# sample text, a screenshot and a saved RTF file, whose paths it prints.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
tellarc_install "${TELLARC_BUILD_PACKAGES[@]}" "${TELLARC_DESKTOP_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tellarc tellarc-send tellarc-cat
bin=build/release

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$bin/app/tellarc" "$@"
fi

out=$(mktemp -d /tmp/tellarc-demo.XXXXXX)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
viewer_pid=
cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$bin/app/tellarc" &
viewer_pid=$!
{
    echo "Tellarc demo: this text was sent by tellarc-send."
    for i in 1 2 3 4 5; do echo "[$(date +%T)] worker $i: step $i of 5 done"; done
    echo "Everything a program writes to the channel shows up here in dark red."
} | "$bin/tools/send/tellarc-send" --wait 10
sleep 1
window=$(xdotool search --sync --onlyvisible --name ' - Tellarc$' | head -1)
# No window manager runs here, so focus is given directly.
xdotool windowfocus --sync "$window" 2>/dev/null || true
import -window root "$out/screenshot.png"

xdotool key --window "$window" ctrl+s
sleep 1
xdotool type --delay 20 "$out/demo.rtf"
xdotool key Return
for _ in $(seq 50); do [ -s "$out/demo.rtf" ] && break; sleep 0.1; done

echo "Screenshot: $out/screenshot.png"
if [ -s "$out/demo.rtf" ]; then echo "Saved RTF:  $out/demo.rtf"; else echo "The RTF file was not saved." >&2; fi
