#!/usr/bin/env bash
# The setup as a user runs it: installed silently (/S) with no administrator
# rights, it puts the program under %LOCALAPPDATA%\Programs\Quelvarin, lists
# it among the installed programs and adds a Start-menu entry that starts it;
# its uninstaller, run silently too, leaves no file, shortcut or registry key
# behind. Runs in a fresh Wine prefix of its own, on the display and with the
# window manager that under_wine.sh gives it.
# usage: with_xvfb.sh under_wine.sh PREFIX tst_Setup.sh SETUP VERSION
set -euo pipefail
setup=$1
version=$2
wine_sh=$(dirname "$0")/wine.sh
USER=${USER:-$(id -un)}
fail() {
    echo "FAIL: $*"
    exit 1
}
[ -f "$setup" ] || fail "no setup at $setup"
rm -rf "$WINEPREFIX"
"$wine_sh" "$WINEPREFIX" cmd /c exit
wineserver --wait

user=$WINEPREFIX/drive_c/users/$USER
programs=$user/AppData/Local/Programs
shortcut="$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quelvarin.lnk"
key='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Quelvarin'
# What the prefix holds: its files, and the keys of the user's and the
# machine's registry. Windows has HKCU\Console from the start; Wine makes it
# the first time a program opens a console window (the uninstaller does).
files() { find "$WINEPREFIX/drive_c" | sort; }
keys() { grep -h '^\[' "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" | sed 's/\] .*/]/' | grep -v '^\[Console\]$' | sort; }
# value NAME: the value NAME of the program's uninstall key, as Wine stores it.
value() { sed -n "/^\[$key\]/,/^$/p" "$WINEPREFIX/user.reg" | sed -n "s/^\"$1\"=//p"; }
files >"$WINEPREFIX.files-before"
keys >"$WINEPREFIX.keys-before"

"$wine_sh" "$WINEPREFIX" "$setup" /S || fail "the setup ended with exit code $?"
wineserver --wait
# The zip's files, and the uninstaller.
zip=${setup%-setup.exe}.zip
(unzip -Z1 "$zip" && echo uninstall.exe) | sort | diff -u - <(ls "$programs/Quelvarin" | sort) ||
    fail "the installed files (+) are not the zip's and the uninstaller (-)"
cmp "$programs/Quelvarin/quelvarin.exe" "$(dirname "$setup")/zip/quelvarin.exe" ||
    fail "the installed program is not the zip's"
[ -f "$shortcut" ] || fail "no Start-menu entry"
# as_stored TEXT: a string value TEXT as Wine writes it into user.reg.
as_stored() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"; }
# expect NAME TEXT: the uninstall key's string value NAME is TEXT.
expect() { [ "$(value "$1")" = "$(as_stored "$2")" ] || fail "$1 is $(value "$1"), not $(as_stored "$2")"; }
install_dir='C:\users\'"$USER"'\AppData\Local\Programs\Quelvarin'
expect DisplayName Quelvarin
expect DisplayVersion "$version"
expect Publisher "The Quelvarin developers"
expect DisplayIcon "\"$install_dir\\quelvarin.exe\",0"
expect UninstallString "\"$install_dir\\uninstall.exe\""
expect QuietUninstallString "\"$install_dir\\uninstall.exe\" /S"
size=$(value EstimatedSize)
[[ $size =~ ^dword:[0-9a-f]{8}$ ]] && [ $((16#${size#dword:})) -ge $(($(stat -c %s "$programs/Quelvarin/quelvarin.exe") / 1024)) ] ||
    fail "EstimatedSize is $size"

# The Start-menu entry, opened as the shell opens it, starts the installed program.
"$wine_sh" "$WINEPREFIX" start /unix "$shortcut"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^How fast can you type digits\?$' | head -n 1) ||
    true
[ -n "$window" ] || fail "the Start-menu entry started no main window"
pid=$(xdotool getwindowpid "$window")
started=$(tr '\0' '\n' <"/proc/$pid/cmdline" | head -n 1)
[ "$started" = "$install_dir\quelvarin.exe" ] ||
    fail "the Start-menu entry started $started"
# Alt+F4: the window manager asks the window to close.
xdotool windowactivate --sync "$window" key alt+F4
for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after Alt+F4"
wineserver --wait

code=0
"$wine_sh" "$WINEPREFIX" "$programs/Quelvarin/uninstall.exe" /S || code=$?
if [ "$code" != 0 ]; then
    # 2: it could not start its copy in the temporary folder.
    ls -la "$user/Temp"
    fail "the uninstaller ended with exit code $code"
fi
# The uninstaller goes on as a copy of itself, and that copy's folder is
# deleted once it has ended: all of it is over when Wine's session is.
timeout 60 wineserver --wait
files | diff -u "$WINEPREFIX.files-before" - || fail "files left or deleted by the uninstaller (above)"
keys | diff -u "$WINEPREFIX.keys-before" - | grep '^+\[' && fail "registry keys left by the uninstaller (above)"
echo "PASS: installed, started from the Start menu and uninstalled without a trace"
