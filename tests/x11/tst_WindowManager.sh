#!/usr/bin/env bash
# The real program under a window manager (openbox): the framed main window,
# and the framed Num Lock question, sit in the middle of the screen, frame
# and all; the window offers no maximise action to the window manager (its
# Motif hints and the actions the window manager allows), keeping minimise
# and close.
# usage: tst_WindowManager.sh QUELVARIN   (run inside with_xvfb.sh)
set -euo pipefail
source "$(dirname "$0")/window_manager.sh"
program=$1
pid=
wm=

fail() {
    echo "FAIL: $*"
    exit 1
}
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    stop_window_manager
}
trap cleanup EXIT

start_window_manager || fail "openbox did not start"
# Num Lock off, so that START asks its question.
xdotool key Num_Lock
xdotool key Num_Lock

"$program" &
pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" \
    --name '^How fast can you type digits\?$' | head -n 1)
[ -n "$window" ] || fail "the main window did not appear"

screen=$(xdpyinfo | awk '/dimensions:/ {print $2}')
screen_width=${screen%x*}
screen_height=${screen#*x}

# frame_centred WINDOW WHAT: the frame of WINDOW (its client area grown by
# _NET_FRAME_EXTENTS) sits in the middle of the screen, within a pixel; waited
# for, as the window manager frames a window after it appears.
frame_centred() {
    local info extents left right top bottom x y width height fx fy
    for _ in $(seq 50); do
        extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
        if [ -n "$extents" ]; then
            IFS=, read -r left right top bottom <<<"$extents"
            info=$(xwininfo -id "$1")
            x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
            y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
            width=$(awk '/Width:/ {print $2}' <<<"$info")
            height=$(awk '/Height:/ {print $2}' <<<"$info")
            fx=$((x - left - (screen_width - width - left - right) / 2))
            fy=$((y - top - (screen_height - height - top - bottom) / 2))
            if [ "${fx#-}" -le 1 ] && [ "${fy#-}" -le 1 ]; then
                echo "PASS: $2: frame centred (client at $x,$y, frame $left,$right,$top,$bottom)"
                return 0
            fi
        fi
        sleep 0.1
    done
    fail "$2: frame not centred (client at $x,$y ${width}x$height, frame extents ${extents:-none}, off by $fx,$fy)"
}

frame_centred "$window" "main window"

# Motif hints: flags, functions, decorations ...; MWM_FUNC_MAXIMIZE is 0x10,
# MWM_DECOR_MAXIMIZE 0x40 (and MWM_FUNC_ALL, MWM_DECOR_ALL 0x1 would mean all).
hints=$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ' ')
IFS=, read -r flags functions decorations _ <<<"$hints"
[ $((flags & 0x3)) = 3 ] || fail "no Motif functions and decorations ($hints)"
[ $((functions & 0x11)) = 0 ] || fail "the Motif functions ($functions) offer maximise"
[ $((decorations & 0x41)) = 0 ] || fail "the Motif decorations ($decorations) ask for a maximise button"
[ $((functions & 0x08)) != 0 ] && [ $((functions & 0x20)) != 0 ] ||
    fail "the Motif functions ($functions) lack minimise or close"
actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
grep -q MAXIMIZE <<<"$actions" && fail "the window manager allows maximising: $actions"
grep -q _NET_WM_ACTION_MINIMIZE <<<"$actions" && grep -q _NET_WM_ACTION_CLOSE <<<"$actions" ||
    fail "minimise or close not allowed: $actions"
echo "PASS: no maximise (Motif $hints; allowed: ${actions#*= })"

xdotool windowactivate --sync "$window" key Return
box=
for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --pid "$pid" --name '^Warning$' | grep -vx "$window" | head -n 1) || true
    [ -n "$box" ] && break
    sleep 0.1
done
[ -n "$box" ] || fail "the Num Lock question did not appear"
frame_centred "$box" "Num Lock question"
