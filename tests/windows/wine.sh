#!/usr/bin/env bash
# wine.sh [--fresh] PREFIX PROGRAM [ARGUMENT...]: runs the Windows program
# PROGRAM under Wine (64-bit) in the Wine prefix PREFIX, which is made on first
# use. Quiet: no Wine debug output, no offer to install Mono or Gecko
# (Quelvarin needs neither), and no menu entries on the host for the
# shortcuts a program makes (a setup's Start-menu entry). CTest runs the cross-built tests through it.
# --fresh first waits for the Wine session of an earlier program in PREFIX to
# end, so that PROGRAM starts as on a desktop where nothing ran before: a
# program started in the session of one that has just ended can see Num Lock
# off while it is on, however many keys it gets.
set -euo pipefail
fresh=false
if [ "${1:-}" = --fresh ]; then
    fresh=true
    shift
fi
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
if [ ! -f "$prefix/.made" ]; then
    mkdir -p "$prefix"
    (
        flock 9
        if [ ! -f "$prefix/.made" ]; then
            echo "wine.sh: making the Wine prefix $prefix (once)" >&2
            wine wineboot --init >/dev/null 2>&1
            wineserver --wait
            touch "$prefix/.made"
        fi
    ) 9>"$prefix/.lock"
fi
if $fresh; then
    wineserver --wait
fi
exec wine "$@"
