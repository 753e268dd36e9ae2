#!/usr/bin/env bash
# The real program under X: its window appears with its caption and client
# size, and closing it through the window system ends the process with code 0.
# usage: tst_RealWindow.sh QUELVARIN X11_CLOSE   (run inside with_xvfb.sh)
set -euo pipefail
program=$1
close=$2

# Without a display: one line and a failure, not a crash.
if env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>/tmp/quelvarin-nodisplay.$$; then
    echo "FAIL: started without a display"
    exit 1
fi
[ "$(wc -l </tmp/quelvarin-nodisplay.$$)" = 1 ] || { echo "FAIL: no one-line message without a display"; exit 1; }
rm -f /tmp/quelvarin-nodisplay.$$

# A display that is not there, or a platform that cannot start: one line that
# names it and exit code 1, never an abort, whether or not Qt's Wayland plugin
# is installed. Without XDG_RUNTIME_DIR (an ssh or sudo session) libwayland
# and Qt each have a line of their own to say, folded into ours.
for setting in "DISPLAY=:97" "QT_QPA_PLATFORM=nosuchplatform" "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=nosuch" \
    "QT_QPA_PLATFORM=wayland"; do
    code=0
    env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR $setting "$program" 2>/tmp/quelvarin-nodisplay.$$ || code=$?
    [ "$code" = 1 ] || { echo "FAIL: $setting: exit code $code"; exit 1; }
    [ "$(wc -l </tmp/quelvarin-nodisplay.$$)" = 1 ] ||
        { echo "FAIL: $setting: not one line:"; cat /tmp/quelvarin-nodisplay.$$; exit 1; }
    name=${setting#*=}
    name=${name##*=}
    grep -qF "$name" /tmp/quelvarin-nodisplay.$$ ||
        { echo "FAIL: $setting: the line does not name it:"; cat /tmp/quelvarin-nodisplay.$$; exit 1; }
    echo "PASS: $setting: $(cat /tmp/quelvarin-nodisplay.$$)"
done
rm -f /tmp/quelvarin-nodisplay.$$

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^How fast can you type digits\?$' | head -n 1)
[ -n "$window" ] || { echo "FAIL: the main window did not appear"; exit 1; }

info=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$width" = 327 ] && [ "$height" = 343 ] || { echo "FAIL: client area ${width}x${height}"; exit 1; }
# Centred on the 1024 x 768 screen.
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[ $((x - (1024 - 327) / 2)) -ge -1 ] && [ $((x - (1024 - 327) / 2)) -le 1 ] &&
    [ $((y - (768 - 343) / 2)) -ge -1 ] && [ $((y - (768 - 343) / 2)) -le 1 ] ||
    { echo "FAIL: window at $x,$y, not centred"; exit 1; }
# Fixed size: the window tells the window manager its minimum and maximum.
xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified minimum size: 327 by 343" ||
    { echo "FAIL: no fixed size hint"; exit 1; }
xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified maximum size: 327 by 343" ||
    { echo "FAIL: no fixed size hint"; exit 1; }

"$close" "$window"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program did not end after its window was closed"
    exit 1
fi
trap - EXIT
wait "$pid" && code=0 || code=$?
[ "$code" = 0 ] || { echo "FAIL: exit code $code"; exit 1; }
echo "PASS: window $window ${width}x${height} at $x,$y; closed with exit code 0"
