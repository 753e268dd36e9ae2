# Sourced by the X tests that need a window manager (run inside with_xvfb.sh).
# start_window_manager: starts openbox on $DISPLAY, its process id in $wm,
# and waits until it manages the screen; false when it did not.
start_window_manager() {
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        sleep 0.1
    done
    return 1
}
# stop_window_manager: ends the openbox that start_window_manager started.
stop_window_manager() {
    if [ -n "${wm:-}" ]; then
        kill "$wm" 2>/dev/null || true
        wait "$wm" 2>/dev/null || true
    fi
}
