#!/usr/bin/env bash
# The main window's frame under a window manager (openbox, from under_wine.sh):
# a fixed frame that offers minimise and close only. The window manager is
# asked to resize it, its title bar is double-clicked (openbox's maximise),
# and its bottom-right corner is dragged; the window keeps its size each time.
# usage: with_xvfb.sh under_wine.sh PREFIX tst_FixedFrame.sh QUELVARIN.EXE
set -euo pipefail
exe=$1
wine_sh=$(dirname "$0")/wine.sh
pid=
fail() {
    echo "FAIL: $*"
    exit 1
}
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT

"$wine_sh" --fresh "$WINEPREFIX" "$exe" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^How fast can you type digits\?$' | head -n 1) ||
    true
[ -n "$window" ] || fail "the main window did not appear"
# The window manager frames it some moments after it is mapped.
for _ in $(seq 100); do
    xprop -id "$window" _NET_FRAME_EXTENTS | grep -q = && break
    sleep 0.1
done
size() { xwininfo -id "$window" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}'; }
expected=327x343
[ "$(size)" = "$expected" ] || fail "the window is $(size), not $expected"

actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
for action in MINIMIZE CLOSE; do
    grep -q "_NET_WM_ACTION_$action\b" <<<"$actions" || fail "no $action: $actions"
done
for action in RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
    grep -q "_NET_WM_ACTION_$action\b" <<<"$actions" && fail "the window manager offers $action: $actions"
done

# kept_size WHAT: the window has kept its size after WHAT, given a moment.
kept_size() {
    sleep 1
    [ "$(size)" = "$expected" ] || fail "$1 made the window $(size)"
    xprop -id "$window" _NET_WM_STATE | grep -q MAXIMIZED && fail "$1 maximised the window"
    return 0
}
xdotool windowsize "$window" 600 500
kept_size "a resize request"

read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
info=$(xwininfo -id "$window") # the client area's place on the screen
X=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
Y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
xdotool mousemove $((X + 327 / 2)) $((Y - top / 2)) click --repeat 2 --delay 80 1
kept_size "a double click on the title bar"

corner_x=$((X + 327 + right - 1))
corner_y=$((Y + 343 + bottom - 1))
xdotool mousemove "$corner_x" "$corner_y" mousedown 1 sleep 0.2 mousemove $((corner_x + 100)) $((corner_y + 80)) \
    sleep 0.2 mousemove $((corner_x + 200)) $((corner_y + 150)) sleep 0.2 mouseup 1
kept_size "a drag of the frame's corner"
echo "PASS: a fixed frame with minimise and close, not resized or maximised"
