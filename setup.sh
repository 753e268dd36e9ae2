# Shared by run.sh and test.sh: installs the Debian packages that are missing
# and builds the tree. Sourced, not run.

BUILD_PACKAGES=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libx11-dev libxkbcommon-dev libxkbcommon-x11-dev
    libfontconfig-dev
    libboost-dev libboost-program-options-dev libsqlitecpp-dev libsqlite3-dev libpq-dev
    zlib1g-dev libssl-dev
    fonts-dejavu-core
)
TEST_PACKAGES=(
    xvfb xauth xdotool xclip x11-utils x11-xkb-utils imagemagick desktop-file-utils openbox
    x11-xserver-utils fonts-liberation
    qt6-wayland
    sway wtype wl-clipboard
    clang libclang-rt-14-dev
    chromium
    # The pages' checks: npm brings html-validate and Lighthouse (install_web_tools);
    # the JSON answers are checked against their schemas.
    nodejs python3-jsonschema
    postgresql
    dpkg-dev lintian appstream systemd
    prometheus
    at-spi2-core dbus-daemon libatspi2.0-dev orca
    # Qt's platform themes (the tests skip a theme whose plugin is missing).
    qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme qt6ct
)
# The Windows build (package-windows.sh) and its tests under Wine (test.sh windows).
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix ninja-build dpkg-dev zip unzip
    wine wine64 fonts-wine nsis icoutils libxml2-utils
)

install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Another install may hold dpkg's lock (two builds started at once): wait for it.
    local lock=(-o DPkg::Lock::Timeout=600)
    "${sudo[@]}" apt-get "${lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# install_web_tools DIR: html-validate and Lighthouse, pinned (Lighthouse 13
# wants a newer Node than Debian's), into DIR/web-tools for the page checks;
# they run with Debian's chromium. Without them those checks skip.
WEB_TOOLS=(html-validate@9.7.1 lighthouse@12.2.3)
install_web_tools() {
    local dir=$1/web-tools
    [ -x "$dir/node_modules/.bin/lighthouse" ] && [ -x "$dir/node_modules/.bin/html-validate" ] &&
        return 0
    mkdir -p "$dir"
    npm install --prefix "$dir" --no-audit --no-fund --loglevel=error "${WEB_TOOLS[@]}" ||
        echo "npm could not install ${WEB_TOOLS[*]}; the page checks will skip" >&2
}

# configure_tree DIR [cmake options...]: configures DIR once; later runs reuse it.
configure_tree() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
}

# build_tree DIR [TARGET...]: builds incrementally, everything or the targets named.
build_tree() {
    local dir=$1
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
