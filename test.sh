#!/usr/bin/env bash
# Installs what the build and the tests need, builds and runs the whole suite.
#   ./test.sh         plain build in build/
#   ./test.sh asan    AddressSanitizer with UndefinedBehaviorSanitizer, in build-asan/
#   ./test.sh tsan    ThreadSanitizer, in build-tsan/
#   ./test.sh windows the Windows build (package-windows.sh, in build-windows/):
#                     the zip, its tests that need no window under Wine, and
#                     the real-input checks (build/'s) against its program
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh

mode=${1:-plain}
case "$mode" in
plain) dir=build options=() ;;
asan) dir=build-asan options=(-DQUELVARIN_SANITIZER=address) ;;
tsan) dir=build-tsan options=(-DQUELVARIN_SANITIZER=thread) ;;
windows) dir=build-windows options=() ;;
*)
    echo "usage: $0 [plain|asan|tsan|windows]" >&2
    exit 2
    ;;
esac

# No test gets a session bus: with dbus-x11 installed and a display set, libdbus
# would start a bus daemon for the first Qt program, which outlives the suite.
export DBUS_SESSION_BUS_ADDRESS=disabled:

if [ "$mode" = windows ]; then
    zip=$(./package-windows.sh | tail -n 1)
    # The checks drive the program as a player gets it: out of its zip.
    rm -rf "$dir/unpacked"
    mkdir -p "$dir/unpacked"
    (cd "$dir/unpacked" && unzip -q "$zip")
    build_tree "$dir"
    # The real-input checks are the Linux tree's, pointed at this build.
    install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    configure_tree build
    cmake build -DQUELVARIN_WINDOWS_BUILD="$PWD/$dir" >/dev/null
    build_tree build tst_XProgramChecks
    status=0
    (cd "$dir" && ctest -L windows --output-on-failure --timeout 600) || status=1
    WINEPREFIX=$PWD/$dir/wineprefix wineserver --kill 2>/dev/null || true
    (cd build && ctest -L windows --output-on-failure --timeout 600) || status=1
    exit "$status"
fi

install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_tree "$dir" "${options[@]}"
install_web_tools "$dir"
build_tree "$dir"
export QT_QPA_PLATFORM=offscreen
case "$mode" in
asan)
    # Qt has no frame pointers: the slow unwinder gives whole stacks, so that
    # the leak suppressions (Qt's and fontconfig's own, never ours) match.
    export ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_stack_use_after_return=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan-qt.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
tsan)
    # Tests start xdotool and the service with QProcess after Qt has started
    # its threads; the child execs at once, so forking then is safe.
    export TSAN_OPTIONS=suppressions=$PWD/tests/tsan-qt.supp:second_deadlock_stack=1:die_after_fork=0
    ;;
esac
cd "$dir"
# The checks of the Windows program belong to ./test.sh windows; those
# labelled unsanitized run in the plain build only.
exclude=windows
[ "$mode" = plain ] || exclude='windows|unsanitized'
ctest -LE "$exclude" --output-on-failure --timeout 600
