#!/usr/bin/env bash
# bench/run.sh [RUNS]: builds the program and the bench drivers, then measures
# the program against the floor (bench/window/floor.cpp, a bare window of the
# same size with one line edit) inside a private Xvfb and prints one table.
# Runs alternate between the two; every figure is the median of RUNS (at
# least 7, the default). BENCH_BUILD_DIR picks the build directory
# (build-bench by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source ./setup.sh

runs=${1:-7}
[ "$runs" -ge 7 ] 2>/dev/null || { echo "usage: bench/run.sh [RUNS >= 7]" >&2; exit 2; }
dir=${BENCH_BUILD_DIR:-build-bench}

BENCH_PACKAGES=(xvfb xauth xdotool x11-utils libxdamage-dev)
install_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Configured before libxdamage-dev was there: look again.
grep -q '^X11_Xdamage_INCLUDE_PATH:PATH=/' "$dir/CMakeCache.txt" ||
    cmake -U 'X11_Xdamage*' "$dir" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target quelvarin bench_floor keystroke_bench startup_probe \
    x11_close >/dev/null

exec tests/x11/with_xvfb.sh bench/window/measure.sh "$dir" "$runs"
