#!/usr/bin/env bash
# build-qt.sh: prints the prefix of a static Qt for 64-bit Windows, built from
# Debian's own qt6-base source of the same version as the installed host
# tools (moc, uic, rcc), which the cross build uses. Built once into a cache
# outside the tree, keyed by the version, the configure options and the
# toolchain file; later runs print the cached prefix at once. Two runs at once
# (a build and a test leg) take turns through a lock in the cache: the second
# waits, then finds the first one's Qt, or builds its own in the same folder.
# Needs the packages that package-windows.sh installs. Progress goes to stderr.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUELVARIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quelvarin}
debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
upstream=${debian_version%%+*}
# Static, Release; only what the program and its tests use. The tablet
# support needs wintab.h, which Debian's source leaves out; the Windows
# platform plugin of this version does not build without OpenGL, so it stays,
# loaded dynamically.
options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF
    -DFEATURE_accessibility=ON -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_opengl_dynamic=ON -DFEATURE_tabletevent=OFF
    -DFEATURE_testlib=ON
)
key=$( (echo "${options[*]}" && cat "$here/mingw-w64-x86_64.cmake") | sha256sum | cut -c1-12)
prefix=$cache/qt-$upstream-mingw-w64-static-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
work=$cache/qt-$upstream-work
mkdir -p "$work"
log() { echo "build-qt.sh: $*" >&2; }

# The work folder is shared by every set of options: one build at a time.
exec 9>"$work.lock"
if ! flock --nonblock 9; then
    log "waiting for another run of build-qt.sh to finish with $work"
    flock 9
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# Debian's source package, through a private source list naming the
# machine's own Debian mirrors: the system's apt set-up stays as it was.
source_dir=$(find "$work" -maxdepth 1 -type d -name "qt6-base-*" | head -n 1)
if [ -z "$source_dir" ] || [ ! -f "$work/.unpacked" ]; then
    log "fetching Debian's qt6-base $debian_version source"
    apt_dir=$work/apt
    mkdir -p "$apt_dir/lists/partial"
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk 'BEGIN{RS=""; ORS="\n\n"} /debian\.org/' >"$apt_dir/debian-src.sources"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian\.org.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
    else
        : >"$apt_dir/sources.list"
    fi
    apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
    apt-get "${apt_options[@]}" update -qq >&2
    rm -rf "$work"/qt6-base-* "$work"/qt6-base_*
    (cd "$work" && apt-get "${apt_options[@]}" source -qq "qt6-base=$debian_version" >&2)
    source_dir=$(find "$work" -maxdepth 1 -type d -name "qt6-base-*" | head -n 1)
    [ -n "$source_dir" ] || { log "no source tree after apt-get source"; exit 1; }
    touch "$work/.unpacked"
fi

log "configuring Qt $upstream for Windows in $work/build"
# Afresh: a cache left by a build with other options would keep them.
rm -rf "$work/build"
cmake -S "$source_dir" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${options[@]}" >&2
log "building Qt (about a quarter of an hour on two cores, once)"
cmake --build "$work/build" --parallel "$(nproc)" >&2
cmake --install "$work/build" >&2
touch "$prefix/.complete"
rm -rf "$work/build"
echo "$prefix"
