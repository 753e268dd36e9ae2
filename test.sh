#!/usr/bin/env bash
# Installs what the build and the tests need, builds and runs the whole suite.
#   ./test.sh         plain build in build/
#   ./test.sh asan    AddressSanitizer with UndefinedBehaviorSanitizer, in build-asan/
#   ./test.sh tsan    ThreadSanitizer, in build-tsan/
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh

mode=${1:-plain}
case "$mode" in
plain) dir=build options=() ;;
asan) dir=build-asan options=(-DQUELVARIN_SANITIZER=address) ;;
tsan) dir=build-tsan options=(-DQUELVARIN_SANITIZER=thread) ;;
*)
    echo "usage: $0 [plain|asan|tsan]" >&2
    exit 2
    ;;
esac

install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_tree "$dir" "${options[@]}"
build_tree "$dir"
export QT_QPA_PLATFORM=offscreen
cd "$dir"
ctest --output-on-failure --timeout 600
