#!/usr/bin/env bash
# The real program on a real Wayland compositor (sway, headless), its main
# window closed by the compositor, as its close box or Alt+F4 do, while a box
# or the submission dialog is open: the Num Lock question, "Sorry...", the
# question whether to submit, the dialog and its nick warning. The program
# ends with exit code 0, and no window of it appears after the close (the
# dialog after a cancelled question above all). Skipped when Qt's Wayland
# plugin (qt6-wayland, optional) is not installed. sway runs as an
# unprivileged user: run as root, the test copies itself and the program to a
# folder of user nobody's and runs there as nobody.
# usage: tst_WaylandClose.sh QUELVARIN
set -euo pipefail
program=$1

fail() {
    echo "FAIL: $*"
    exit 1
}

if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null; then
    echo "SKIP: Qt's Wayland platform plugin (package qt6-wayland) is not installed"
    exit 77
fi
for tool in sway swaymsg wtype wl-paste setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (setup.sh's TEST_PACKAGES bring it)"
done

if [ "$(id -u)" = 0 ]; then
    home=$(mktemp -d /tmp/quelvarin-wayland.XXXXXX)
    trap 'rm -rf "$home"' EXIT
    cp "$0" "$home/test.sh"
    cp "$program" "$home/quelvarin"
    chown -R 65534:65534 "$home"
    code=0
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH="$PATH" HOME="$home" "$home/test.sh" "$home/quelvarin" || code=$?
    exit "$code"
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quelvarin-wayland-run.XXXXXX")
chmod 700 "$runtime"
pid=
sway=
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    if [ -n "$sway" ]; then
        kill "$sway" 2>/dev/null || true
        wait "$sway" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
# No X server, and no session bus for the program to look for.
unset DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:
printf 'output HEADLESS-1 resolution 1024x768\nxwayland disable\n' >"$runtime/sway.conf"
sway -c "$runtime/sway.conf" >"$runtime/sway.log" 2>&1 &
sway=$!
socket=
for _ in $(seq 100); do
    socket=$(compgen -G "$runtime/wayland-*[0-9]" | head -n 1) || true
    [ -n "$socket" ] && [ -n "$(compgen -G "$runtime/sway-ipc.*.sock")" ] && break
    sleep 0.1
done
[ -n "$socket" ] || { cat "$runtime/sway.log"; fail "sway did not start"; }
export WAYLAND_DISPLAY=${socket##*/}
SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock" | head -n 1)
export SWAYSOCK
export QT_QPA_PLATFORM=wayland

# The captions of the windows on the screen, one a line.
captions() {
    swaymsg -t get_tree | sed -n 's/^ *"name": "\(.*\)",\{0,1\}$/\1/p' |
        grep -vxE 'root|__i3|__i3_scratch|HEADLESS-1|[0-9]+' || true
}
# wait_for CAPTION: a window with exactly this caption is on the screen.
wait_for() {
    for _ in $(seq 100); do
        captions | grep -qxF "$1" && return 0
        sleep 0.1
    done
    return 1
}
# keys WTYPE-ARGUMENTS...: a fresh virtual keyboard loses its first key
# without a pause before it.
keys() { wtype -s 250 "$@"; }

# start_test MISTAKE: the Num Lock warning and the count-down off, START, the
# digits copied from their box (two Shift+Tab from the entry box) and typed,
# with a wrong key first when MISTAKE is yes.
start_test() {
    keys -k Tab -k space -k Tab -k space -k Return
    local digits=
    for _ in $(seq 20); do
        keys -M shift -k Tab -k Tab -m shift -M ctrl -k a -k c -m ctrl
        digits=$(wl-paste -n 2>/dev/null) || true
        [ "${#digits}" = 50 ] && break
        keys -k Tab -k Tab
    done
    [ "${#digits}" = 50 ] || fail "$state: the digits could not be read ('$digits')"
    keys -k Tab -k Tab
    sleep 1.1 # a test done within its first second has no speed, so no best
    if [ "$1" = yes ]; then
        keys "$([ "${digits:0:1}" = 1 ] && echo 2 || echo 1)"
    fi
    keys -d 20 "$digits"
}

for state in "Num Lock question" "Sorry..." "Confirm" "Submit score" "Please enter your nick."; do
    "$program" &
    pid=$!
    wait_for "How fast can you type digits?" || fail "$state: the main window did not appear"
    case "$state" in
    "Num Lock question")
        # The virtual keyboard has Num Lock off.
        keys -k Return
        box=Warning
        ;;
    "Sorry...")
        start_test yes
        box=Warning
        ;;
    Confirm)
        start_test no
        box=Confirm
        ;;
    *)
        start_test no
        wait_for Confirm || fail "$state: the question whether to submit did not come"
        keys -k Return
        box="Submit score"
        if [ "$state" = "Please enter your nick." ]; then
            wait_for "$box" || fail "$state: the dialog did not open"
            keys -k Return # Submit, with no nick
            box=Warning
        fi
        ;;
    esac
    wait_for "$box" || fail "$state: no box '$box' came"
    before=$(captions)
    swaymsg -q "[pid=$pid title=\"^How fast can you type digits\\?\$\"] kill"
    shown=
    for _ in $(seq 200); do
        kill -0 "$pid" 2>/dev/null || break
        shown+=$(captions | grep -vxF "$before")$'\n' || true
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && fail "$state: still running 10 s after the close: $(captions | tr '\n' ',')"
    code=0
    wait "$pid" || code=$?
    pid=
    [ "$code" = 0 ] || fail "$state: exit code $code"
    shown=$(grep -v '^$' <<<"$shown" | sort -u | tr '\n' ',') || true
    [ -z "$shown" ] || fail "$state: shown after the close: $shown"
    echo "PASS: $state"
done
