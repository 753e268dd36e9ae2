#!/usr/bin/env bash
# package-windows.sh [-DNAME=VALUE ...]: builds Quelvarin for 64-bit Windows
# and packs it into a zip; the last line printed is the zip's path.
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

name=quelvarin-$version-windows-x86_64
stage=$dir/zip
rm -rf "$stage"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/quelvarin.exe" "$dir/app/quelvarin.exe"
cp LICENSE "$stage/LICENSE.txt"
cp "$qt_source/LICENSES/LGPL-3.0-only.txt" "$stage/QT-LICENSE-LGPL-3.0.txt"
cp "$qt_source/LICENSES/GPL-3.0-only.txt" "$stage/QT-LICENSE-GPL-3.0.txt"
cp "$qt_source/debian/copyright" "$stage/QT-COPYRIGHT.txt"
sed -e "s/@VERSION@/$version/g" -e "s/@QT_VERSION@/$qt_version/g" \
    -e "s/@QT_DEBIAN_VERSION@/$qt_debian_version/g" packaging/windows/QT-NOTICE.txt.in \
    >"$stage/QT-NOTICE.txt"
zip="$PWD/$dir/$name.zip"
rm -f "$zip"
(cd "$stage" && zip -q -X -D "$zip" quelvarin.exe LICENSE.txt QT-NOTICE.txt \
    QT-LICENSE-LGPL-3.0.txt QT-LICENSE-GPL-3.0.txt QT-COPYRIGHT.txt)
echo "$zip"
