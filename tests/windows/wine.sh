#!/usr/bin/env bash
# wine.sh PREFIX PROGRAM [ARGUMENT...]: runs the Windows program PROGRAM under
# Wine (64-bit) in the Wine prefix PREFIX, which is made on first use. Quiet: no Wine
# debug output, and no offer to install Mono or Gecko (Quelvarin needs neither).
# CTest runs the cross-built tests through it.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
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
exec wine "$@"
