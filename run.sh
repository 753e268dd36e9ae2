#!/usr/bin/env bash
# Installs what the program needs, builds it into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh

install_packages "${BUILD_PACKAGES[@]}"
build_tree build

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
    exit 1
fi
exec build/app/quelvarin
