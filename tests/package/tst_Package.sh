#!/usr/bin/env bash
# Makes both Debian packages with `cpack -G DEB` and checks them: the files
# each holds, their control fields, lintian, the .desktop file, the AppStream
# metainfo, the icons, the man pages and the service unit, all as packaged.
# usage: tst_Package.sh BUILD_DIR VERSION APP_ID
set -euo pipefail
build=$1
version=$2
app_id=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack -G DEB"
fi
arch=$(dpkg --print-architecture)
program=$work/out/quelvarin_${version}_${arch}.deb
service=$work/out/quelvarin-highscores_${version}_${arch}.deb
[ -f "$program" ] && [ -f "$service" ] || fail "cpack made $(ls "$work/out")"

# ---- the files each package holds, and nothing else ----
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expected_program=(
    ./usr/bin/quelvarin
    "./usr/share/applications/$app_id.desktop"
    ./usr/share/doc/quelvarin/changelog.gz
    ./usr/share/doc/quelvarin/copyright
    "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    ./usr/share/man/man1/quelvarin.1.gz
    "./usr/share/metainfo/$app_id.metainfo.xml"
)
for size in 16 22 24 32 48 64 128 256; do
    expected_program+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
expected_service=(
    ./lib/systemd/system/quelvarin-highscores.service
    ./lib/systemd/system/quelvarin-highscores.socket
    ./usr/bin/quelvarin-highscores
    ./usr/share/doc/quelvarin-highscores/changelog.gz
    ./usr/share/doc/quelvarin-highscores/copyright
    ./usr/share/man/man8/quelvarin-highscores.8.gz
)
diff <(printf '%s\n' "${expected_program[@]}" | sort) <(files "$program") ||
    fail "files of quelvarin (< expected, > packaged)"
diff <(printf '%s\n' "${expected_service[@]}" | sort) <(files "$service") ||
    fail "files of quelvarin-highscores (< expected, > packaged)"
for deb in "$program" "$service"; do
    dpkg-deb -c "$deb" | awk '$2 != "root/root" {exit 1}' || fail "$(basename "$deb"): a file not owned by root"
done

# ---- control fields ----
field() { dpkg-deb -f "$1" "$2"; }
expect_field() { # PACKAGE FIELD PATTERN
    local value
    value=$(field "$1" "$2")
    grep -Eq "$3" <<<"$value" || fail "$(basename "$1"): $2 is '$value', expected /$3/"
}
expect_field "$program" Package '^quelvarin$'
expect_field "$program" Version "^$version\$"
expect_field "$program" Section '^education$'
expect_field "$program" Priority '^optional$'
expect_field "$program" Maintainer '^[^<]+ <[^@> ]+@[^> ]+>$'
expect_field "$program" Homepage '^https://'
# dpkg-shlibdeps found the libraries; the window system plugins come on top.
expect_field "$program" Depends 'libqt6widgets6 \(>= [^)]+\)'
expect_field "$program" Depends 'libc6 \(>= [^)]+\)'
expect_field "$program" Depends '(^|, )qt6-qpa-plugins(,|$)'
expect_field "$program" Description '^typing test for digits on the numeric keypad'
expect_field "$service" Package '^quelvarin-highscores$'
expect_field "$service" Version "^$version\$"
expect_field "$service" Section '^web$'
expect_field "$service" Depends 'libsqlite3-0 \(>= [^)]+\)'
expect_field "$service" Depends 'init-system-helpers'
expect_field "$service" Description '^highscore service for the Quelvarin typing test'
# Whole outputs are read before they are searched: grep -q stops at the first
# match, and under pipefail the writer's SIGPIPE would fail the check.
info=$(dpkg-deb -I "$service")
grep -q ' postinst ' <<<"$info" || fail "quelvarin-highscores has no postinst"
copyright=$(dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/share/doc/quelvarin/copyright)
grep -q 'License: MIT' <<<"$copyright" || fail "copyright file without License: MIT"

# ---- lintian: no error, no warning ----
lintian --fail-on error,warning "$program" "$service" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error,warning "$program" "$service" >/dev/null 2>&1 || fail "lintian"

# ---- what the packages install, checked in place ----
root=$work/root
mkdir "$root"
dpkg-deb -x "$program" "$root"
dpkg-deb -x "$service" "$root"

desktop=$root/usr/share/applications/$app_id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx "Icon=$app_id" "$desktop" || fail ".desktop names another icon"
grep -qx "Exec=quelvarin" "$desktop" || fail ".desktop starts another program"

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
out=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "appstreamcli: $out"
grep -Eq '^[EWIP]: ' <<<"$out" && fail "appstreamcli --pedantic remarks: $out"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo launches another .desktop file"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo without a screenshot"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo without release notes for $version"

for size in 16 22 24 32 48 64 128 256; do
    got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

page=$(zcat "$root/usr/share/man/man1/quelvarin.1.gz")
grep -q '^\.TH QUELVARIN 1 ' <<<"$page" || fail "quelvarin(1)"
page=$(zcat "$root/usr/share/man/man8/quelvarin-highscores.8.gz")
grep -q '^\.TH QUELVARIN\\-HIGHSCORES 8 ' <<<"$page" ||
    fail "quelvarin-highscores(8)"

got=$("$root/usr/bin/quelvarin-highscores" --version)
[ "$got" = "quelvarin-highscores $version" ] || fail "--version says '$got'"

# ---- the service unit as installed ----
unit=$root/lib/systemd/system/quelvarin-highscores.service
grep -qx 'ExecStart=/usr/bin/quelvarin-highscores .*' "$unit" || fail "the unit starts $(grep ExecStart= "$unit")"
grep -Eqx 'LimitNOFILE=[0-9]+' "$unit" || fail "the unit sets no LimitNOFILE"
if ! systemd-analyze --version >/dev/null 2>&1; then
    echo "SKIP: systemd-analyze cannot run here; the unit is not verified"
else
    # verify loads what the unit pulls in from the root it checks.
    for target in sysinit basic shutdown network multi-user sockets; do
        cp "/lib/systemd/system/$target.target" "$root/lib/systemd/system/"
    done
    out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
        quelvarin-highscores.service quelvarin-highscores.socket 2>&1) &&
        [ -z "$out" ] || fail "systemd-analyze verify: $out"
    out=$(systemd-analyze security --offline=true --root="$root" --threshold=20 quelvarin-highscores.service 2>&1) ||
        fail "systemd-analyze security above 2.0: $(tail -n 1 <<<"$out")"
    echo "unit: $(tail -n 1 <<<"$out")"
fi
echo "PASS: $(basename "$program") and $(basename "$service")"
