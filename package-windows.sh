#!/usr/bin/env bash
# package-windows.sh [-DNAME=VALUE ...]: builds Quelvarin for 64-bit Windows
# and packs it into a zip and a setup (NSIS) beside it; it prints the setup's
# path, then the zip's as the last line.
# The same tree gives byte-identical files: every time in them is
# SOURCE_DATE_EPOCH (by default the time of the last commit).
#   ./package-windows.sh -DHIGHSCORE_SCRIPT_URL=http://scores.example.org/morvik/highscores.pl
# Installs the Debian packages it lacks, builds a static Qt for Windows once
# (about a quarter of an hour on two cores; kept in ~/.cache/quelvarin/), then
# cross-builds the program in build-windows/; the arguments go to CMake's
# configure there, and stay in its cache for later runs.
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh

install_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
qt=$(packaging/windows/build-qt.sh)
[ -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ] || { echo "package-windows.sh: no Qt in $qt" >&2; exit 1; }

dir=build-windows
# Qt's toolchain file finds Qt and its host tools; ours names the compilers.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-w64-x86_64.cmake" \
    "$@" >&2
cmake --build "$dir" -j "$(nproc)" --target quelvarin >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
qt_debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${qt_debian_version%%+*}
qt_source=$(find "$(dirname "$qt")/qt-$qt_version-work" -maxdepth 1 -type d -name "qt6-base-*" | head -n 1)
[ -f "$qt_source/LICENSES/LGPL-3.0-only.txt" ] ||
    { echo "package-windows.sh: Qt's source (for its licence) is not beside $qt" >&2; exit 1; }

# Every time stamp in the zip and the setup: the tree's, not the clock's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC # a zip keeps local times

name=quelvarin-$version-windows-x86_64
stage=$dir/zip
rm -rf "$stage"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/quelvarin.exe" "$dir/app/quelvarin.exe"
cp LICENSE "$stage/LICENSE.txt"
# Qt's copyright file names the licences it does not quote by where Debian
# keeps them; here their texts lie beside it.
licences=(LGPL-3:LGPL-3.0-only:LGPL-3.0 GPL-2:GPL-2.0-only:GPL-2.0 GPL-3:GPL-3.0-only:GPL-3.0
    GFDL-1.3:GFDL-1.3-no-invariants-only:GFDL-1.3 Apache-2.0:Apache-2.0:Apache-2.0)
pointers=(-e 's/On Debian \(GNU\/Linux \)\{0,1\}systems, the complete text/The complete text/')
licence_files=()
for licence in "${licences[@]}"; do
    IFS=: read -r debian_name qt_name shipped <<<"$licence"
    cp "$qt_source/LICENSES/$qt_name.txt" "$stage/QT-LICENSE-$shipped.txt"
    licence_files+=("QT-LICENSE-$shipped.txt")
    pointers+=(-e "s|/usr/share/common-licenses/$debian_name\\b|QT-LICENSE-$shipped.txt (beside this file)|")
done
{
    echo "The copyright holders and licences of Debian's qt6-base $qt_debian_version source,"
    echo "from which the Qt in quelvarin.exe was built (QT-NOTICE.txt names the parts"
    echo "linked in). The licence texts it names are the QT-LICENSE-*.txt files beside it."
    echo
    sed "${pointers[@]}" "$qt_source/debian/copyright"
} >"$stage/QT-COPYRIGHT.txt"
if grep -q /usr/share "$stage/QT-COPYRIGHT.txt"; then
    echo "package-windows.sh: QT-COPYRIGHT.txt still points into /usr/share" >&2
    exit 1
fi
sed -e "s/@VERSION@/$version/g" -e "s/@QT_VERSION@/$qt_version/g" \
    -e "s/@QT_DEBIAN_VERSION@/$qt_debian_version/g" packaging/windows/QT-NOTICE.txt.in \
    >"$stage/QT-NOTICE.txt"
files=(quelvarin.exe LICENSE.txt QT-NOTICE.txt QT-COPYRIGHT.txt "${licence_files[@]}")
chmod 644 "$stage"/*
chmod 755 "$stage/quelvarin.exe"
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
zip="$PWD/$dir/$name.zip"
rm -f "$zip"
(cd "$stage" && zip -q -X -D "$zip" "${files[@]}")

# The setup installs the zip's files; its scripts name them one by one.
setup="$PWD/$dir/$name-setup.exe"
nsis=$dir/setup
rm -rf "$nsis"
mkdir -p "$nsis"
for file in "${files[@]}"; do
    echo "File \"$PWD/$stage/$file\""
done >"$nsis/files.nsh"
for file in "${files[@]}"; do
    echo "Delete \"\$INSTDIR\\$file\""
done >"$nsis/unfiles.nsh"
size_kb=$((($(cat "$stage"/* | wc -c) + 1023) / 1024)) # the files alone, whatever the file system
rm -f "$setup"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$setup" \
    -DICON="$PWD/resources/icons/quelvarin.ico" -DSIZE_KB="$size_kb" \
    -DFILES="$PWD/$nsis/files.nsh" -DUNFILES="$PWD/$nsis/unfiles.nsh" \
    packaging/windows/quelvarin.nsi >&2
echo "$setup"
echo "$zip"
