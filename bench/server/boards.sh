#!/usr/bin/env bash
# The boards beside the table page: requests per second of each page kind
# and format, plain and gzip-compressed, with wrk on loopback; the nick
# pages' cache while the database is locked; and the service's memory with
# many nicks and scores.
#   bench/server/boards.sh              100,000 nicks, 1,000,000 scores, in build/
#   bench/server/boards.sh build-x      another build directory
#   BENCH_NICKS=10000 BENCH_SCORES=100000 BENCH_SECONDS=3 bench/server/boards.sh   a short try
# Goal: every board page, page number, format and the feed within 1.0x of the
# table page's rate (all are answered from the same published snapshot); an
# uncached nick page under a locked database answered 503 within 50 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
source ./setup.sh
install_packages "${BUILD_PACKAGES[@]}" wrk curl bc python3

build_dir=${1:-build}
seconds=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-32}
nicks=${BENCH_NICKS:-100000}
scores=${BENCH_SCORES:-1000000}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target quelvarin-highscores -j "$(nproc)"

source bench/server/common.sh

build_store_program bench/server/boards_seed.cpp "$work/boards_seed"
echo "seeding $nicks nicks with $scores scores over 90 days..."
seed_start=$(date +%s)
"$work/boards_seed" "$work/scores.sqlite" "$nicks" "$scores"
echo "seeded in $(($(date +%s) - seed_start)) s ($(du -m "$work/scores.sqlite" | cut -f1) MB)"

memory() { # field of /proc/PID/status, in MiB
    awk -v f="$2:" '$1 == f { printf "%.1f", $2 / 1024 }' "/proc/$1/status"
}
started=$(date +%s.%N)
start_service service "$work/scores.sqlite"
ready=$(date +%s.%N)
base="http://127.0.0.1:${port[service]}/morvik/highscores.pl"
rss_start=$(memory "${pid[service]}" VmRSS)

rate() { # url [wrk options...]: requests per second
    local url=$1
    shift
    wrk -t2 -c"$connections" -d"${seconds}s" "$@" "$url" |
        awk '/^Requests\/sec/ { printf "%.0f", $2 }'
}

printf '\n%-34s %10s %10s %8s %8s\n' "page" "req/s" "gzip req/s" "bytes" "gzip"
results=()
for kind in "table ?op=show" "day board ?op=show&period=day" "week board ?op=show&period=week" \
    "month board ?op=show&period=month" "table, page $((nicks / 200)) ?op=show&page=$((nicks / 200))" \
    "previous day ?op=show&period=day&date=$(date -u -d yesterday +%F)" \
    "table as JSON ?op=show&format=json" "day board as JSON ?op=show&period=day&format=json" \
    "Atom feed ?op=feed" "nick page (cached) ?op=show&nick=nick1" \
    "nick page as JSON (cached) ?op=show&nick=nick1&format=json"; do
    name=${kind% *}
    url="$base${kind##* }"
    curl -s -o /dev/null "$url" # the first request renders it (and reads a nick)
    plain=$(rate "$url")
    gz=$(rate "$url" -H "Accept-Encoding: gzip")
    bytes=$(curl -s "$url" | wc -c)
    gzbytes=$(curl -s -H "Accept-Encoding: gzip" "$url" | wc -c)
    printf '%-34s %10s %10s %8s %8s\n' "$name" "$plain" "$gz" "$bytes" "$gzbytes"
    results+=("$name $plain $gz")
done
rss_loaded=$(memory "${pid[service]}" VmRSS)
hwm=$(memory "${pid[service]}" VmHWM)
printf '\nmemory with %s nicks and %s scores: %s MiB resident after start-up (%.1f s), %s MiB after every kind of page, at most %s MiB\n' \
    "$nicks" "$scores" "$rss_start" "$(echo "$ready - $started" | bc)" "$rss_loaded" "$hwm"

# Nick pages, each of a random nick (so almost none cached), while another
# process holds the database's write lock and an add waits for it: the
# store's thread is held up, and an uncached page must not wait with it.
echo
echo "nick pages at random while the database is locked (an add waiting for the lock):"
python3 - "$work/scores.sqlite" "$((seconds + 4))" <<'PY' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
db.execute("BEGIN EXCLUSIVE")
time.sleep(float(sys.argv[2]))
db.execute("ROLLBACK")
PY
holder=$!
sleep 1
# Adds one after another for as long as the lock is held, so that the
# store's thread is always waiting for it (5 s at a time, then a 503).
(
    while kill -0 "$holder" 2>/dev/null; do
        curl -s -o /dev/null -d "op=add&nick=abc&speed=300&time=4D14E24F3" "$base" || true
    done
) &
adder=$!
sleep 0.5
NICKS=$nicks wrk -t2 -c8 -d"${seconds}s" --latency -s bench/server/nicks.lua "$base" |
    tee "$work/stalled-nicks.txt" | grep -E 'Latency|50%|99%|Requests/sec|Non-2xx'
echo "cached nick page meanwhile: $(rate "$base?op=show&nick=nick1") req/s"
wait "$holder" || true
wait "$adder" || true

# Adds with that many nicks: each commit brings every board up to date.
echo
echo "adds (rate limit off), each under a new nick, beside the $nicks there are:"
wrk -t2 -c"$connections" -d"${seconds}s" --latency -s bench/server/adds.lua "$base" |
    grep -E 'Latency|99%|Requests/sec|Non-2xx'
