#!/usr/bin/env bash
# under_wine.sh PREFIX COMMAND...: runs COMMAND (a test that drives the
# Windows program through wine.sh PREFIX) on the X display it is given, with
# a window manager, as every Windows desktop has one: without one, Wine waits
# two seconds for a window manager's answer each time it hides a window, and
# a box answered by a key stays on the screen for that long. Wine's own
# processes for PREFIX (its server, its desktop process, which owns the
# clipboard on this display) are started afresh and ended afterwards.
# usage: with_xvfb.sh under_wine.sh PREFIX COMMAND...
set -euo pipefail
source "$(dirname "$0")/../x11/window_manager.sh"
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix

stop_wine() { wineserver --kill 2>/dev/null || true; wineserver --wait 2>/dev/null || true; }
# A server left from another display would put the clipboard there.
stop_wine

wm=
cleanup() {
    stop_wine
    stop_window_manager
}
trap cleanup EXIT
start_window_manager || { echo "under_wine.sh: openbox did not start" >&2; exit 1; }

"$@"
