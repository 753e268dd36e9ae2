#!/usr/bin/env bash
# with_window_manager.sh COMMAND...: runs COMMAND with openbox managing the
# display, started here and ended afterwards.
# usage: with_xvfb.sh with_window_manager.sh COMMAND...
set -euo pipefail
source "$(dirname "$0")/window_manager.sh"
wm=
trap stop_window_manager EXIT
start_window_manager || { echo "with_window_manager.sh: openbox did not start" >&2; exit 1; }
"$@"
