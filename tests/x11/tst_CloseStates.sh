#!/usr/bin/env bash
# The real program closed through the window system in each state of the main
# window: idle, counting down, a test running, and with the Num Lock question
# open (the question is closed as cancelled, and the program ends once its
# handler is over).
# Every run must end with exit code 0, without a crash or a hang.
# usage: tst_CloseStates.sh QUELVARIN X11_CLOSE   (run inside with_xvfb.sh)
set -euo pipefail
program=$1
close=$2
pid=

fail() {
    echo "FAIL: $*"
    exit 1
}
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT

# A fresh Xvfb starts with Num Lock off; with -noreset it keeps what is set.
numlock=off
set_numlock() { # on|off
    if [ "$1" != "$numlock" ]; then
        xdotool key Num_Lock
        numlock=$1
    fi
}

start() {
    "$program" &
    pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" \
        --name '^How fast can you type digits\?$' | head -n 1)
    [ -n "$window" ] || fail "the main window did not appear"
    xdotool windowfocus --sync "$window"
}

# ends_within SECONDS: the program ends within SECONDS with exit code 0.
ends_within() {
    local tenths=$(($1 * 10))
    for _ in $(seq "$tenths"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "$state: still running $1 s after the close"
    local code=0
    wait "$pid" || code=$?
    pid=
    [ "$code" = 0 ] || fail "$state: exit code $code"
}

seconds_now() { date +%s.%N; }
# seconds_since START: seconds from START (a seconds_now reading) to now, one decimal.
seconds_since() { awk -v a="$1" -v b="$(seconds_now)" 'BEGIN {printf "%.1f", b - a}'; }

state=idle
set_numlock on
start
"$close" "$window"
ends_within 10
echo "PASS: $state"

# Enter while idle presses START; the close comes while the count-down holds
# the window, which ends only after the count-down has run out (2 s).
# The window stays on the screen until then.
state="counting down"
start
xdotool key Return
closed_at=$(seconds_now)
"$close" "$window"
shown_for=
for _ in $(seq 400); do
    kill -0 "$pid" 2>/dev/null || break
    if ! xwininfo -id "$window" 2>/dev/null | grep -q "IsViewable"; then
        shown_for=$(seconds_since "$closed_at")
        break
    fi
    sleep 0.05
done
ends_within 10
took=$(seconds_since "$closed_at")
awk -v t="$took" 'BEGIN {exit !(t >= 1.5)}' || fail "$state: ended $took s after the close, before the count-down was over"
[ -z "$shown_for" ] || awk -v t="$shown_for" 'BEGIN {exit !(t >= 1.5)}' ||
    fail "$state: the window went away $shown_for s after the close, before the count-down was over"
echo "PASS: $state (window shown ${shown_for:-until the end}, ended $took s after the close)"

# Count-down off (Tab, Tab, Space from the first control), then START: the
# test runs when the close arrives, and the program ends at once.
state="test running"
start
xdotool key Tab Tab space Return
closed_at=$(seconds_now)
"$close" "$window"
ends_within 10
took=$(seconds_since "$closed_at")
awk -v t="$took" 'BEGIN {exit !(t < 1.5)}' || fail "$state: took $took s to end"
echo "PASS: $state (ended $took s after the close)"

# Num Lock off: START asks first. A close of the main window while the
# question is open closes the question as cancelled, which goes on as its own
# close box does: the count-down runs (2 s), the test begins, and then the
# program ends.
state="question open"
set_numlock off
start
xdotool key Return
box=
for _ in $(seq 100); do
    # The search also lists the main window; the box is the other one.
    box=$(xdotool search --onlyvisible --pid "$pid" --name '^Warning$' | grep -vx "$window" | head -n 1) || true
    [ -n "$box" ] && break
    sleep 0.1
done
[ -n "$box" ] || fail "$state: the Num Lock question did not appear"
closed_at=$(seconds_now)
"$close" "$window"
box_gone=
for _ in $(seq 40); do
    if ! xwininfo -id "$box" 2>/dev/null | grep -q "IsViewable"; then
        box_gone=$(seconds_since "$closed_at")
        break
    fi
    sleep 0.05
done
[ -n "$box_gone" ] || fail "$state: the question stayed open after the close"
ends_within 10
took=$(seconds_since "$closed_at")
awk -v t="$took" 'BEGIN {exit !(t >= 1.5)}' || fail "$state: ended $took s after the close, before the count-down was over"
echo "PASS: $state (question gone after ${box_gone} s, ended $took s after the close)"
