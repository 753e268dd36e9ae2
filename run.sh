#!/usr/bin/env bash
# Installs what the program needs, builds it into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh

# Nothing to show the window on: say so before installing or building anything.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
    exit 1
fi

install_packages "${BUILD_PACKAGES[@]}"
configure_tree build
build_tree build quelvarin quelvarin-highscores

# The online highscores of a fresh build point at a service on this machine:
# start it when nothing listens on its port yet, and stop it with the program.
service_pid=""
stop_service() {
    if [ -n "$service_pid" ]; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=""
    fi
}
script_url=$(sed -n 's/^HIGHSCORE_SCRIPT_URL:STRING=//p' build/CMakeCache.txt)
if [[ "$script_url" =~ ^http://(localhost|127\.0\.0\.1):([0-9]+)/ ]]; then
    port=${BASH_REMATCH[2]}
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        build/server/quelvarin-highscores --listen "127.0.0.1:$port" 2>>build/quelvarin-highscores.log &
        service_pid=$!
        trap stop_service EXIT
        for _ in $(seq 50); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            kill -0 "$service_pid" 2>/dev/null || break
            sleep 0.1
        done
        echo "run.sh: highscore service started on 127.0.0.1:$port (log: build/quelvarin-highscores.log)"
    fi
fi
build/app/quelvarin
