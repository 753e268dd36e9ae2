#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs COMMAND with DISPLAY set to a private Xvfb
# server, started here and stopped afterwards. -noreset keeps the Num Lock
# state when the last client leaves; -ardelay keeps a key that a busy machine
# holds down between xdotool's press and release from repeating. Fails when a
# process that COMMAND started is still there once the server is gone.
# QUELVARIN_XVFB_SCREEN gives another screen size (WIDTHxHEIGHTxDEPTH).
set -euo pipefail

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 "${QUELVARIN_XVFB_SCREEN:-1024x768x24}" -noreset -nolisten tcp -ardelay 30000 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
read -r -t 20 -u "$fd" display || { echo "with_xvfb.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
# No session bus: on a display without one, libdbus would have dbus-launch
# (package dbus-x11) start a bus daemon for the first Qt program, which
# outlives the test.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# COMMAND runs in a session and process group of its own, and its processes
# carry a mark in their environment, which a daemon keeps when it leaves the
# group.
mark="$$.$RANDOM$RANDOM"
QUELVARIN_X_TEST_RUN=$mark setsid "$@" &
command=$!
wait "$command" && status=0 || status=$?

kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
trap - EXIT

left_behind() {
    {
        pgrep -g "$command" || true
        pgrep -s "$command" || true
        grep -lsxzF "QUELVARIN_X_TEST_RUN=$mark" /proc/[0-9]*/environ | cut -d/ -f3 || true
    } | sort -u
}
# Clients of the server end with it; give them a moment to go.
for _ in $(seq 50); do
    [ -z "$(left_behind)" ] && exit "$status"
    sleep 0.1
done
echo "FAIL: processes left behind by $1:" >&2
for pid in $(left_behind); do
    echo "  $pid $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null || true
done
exit 1
