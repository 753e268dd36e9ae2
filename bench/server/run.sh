#!/usr/bin/env bash
# Benchmark of the highscore service on loopback, with 10,000 stored scores:
# wrk against the table page and against adds (rate limit off), and nginx
# serving the same table page as a static file in the same run.
#   bench/server/run.sh [postgres] [BUILD_DIR]    (default: build)
# Goals: the table page at least half of nginx's requests per second, and at
# least 1,000 durable adds per second. Then a normal client's table page on an
# instance with the default limits, alone and while 2,000 idle connections and
# a flood of refused adds run (bench/server/attack.cpp). Goal: its p99 under
# attack at most 5x its p99 alone.
# With "postgres", the same again with the scores on a PostgreSQL server of
# its own (fsync and synchronous_commit on, as installed), with one instance
# and with two sharing the database. Goals: two instances take at least as
# many durable adds per second as one SQLite instance; the table page within
# 10 % of the SQLite instance's rate. BENCH_PG_SETTINGS adds server settings,
# e.g. "-c commit_delay=1000 -c commit_siblings=1".
#   bench/server/run.sh soak [postgres] [BUILD_DIR]
# runs the soak instead: see bench/server/soak.sh.
# Last, the table page side by side with nginx at 1, 2, 4 and 8 cores, and
# the add rate at each (bench/server/cores.sh); its plot goes to
# BUILD_DIR/bench-server/cores.svg.
#   bench/server/run.sh cores [BUILD_DIR]
# runs only that.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = soak ]; then
    shift
    exec bench/server/soak.sh "$@"
fi
source ./setup.sh
BENCH_PACKAGES=(wrk nginx-light curl iproute2)
postgres=false
only_cores=false
if [ "${1:-}" = cores ]; then
    only_cores=true
    shift
fi
if [ "${1:-}" = postgres ]; then
    postgres=true
    BENCH_PACKAGES+=(postgresql)
    shift
fi
install_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build_dir=${1:-build}
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-32}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target quelvarin-highscores -j "$(nproc)"

source bench/server/common.sh
source bench/server/cores.sh
mkdir -p "$build_dir/bench-server"

# 10,000 scores of distinct nicks, written straight into a new database.
build_seed
"$work/seed_scores" "$work/scores.sqlite" 10000

start_service service "$work/scores.sqlite"
service_port=${port[service]}
table="http://127.0.0.1:$service_port/morvik/highscores.pl?op=show"
if $only_cores; then
    run_cores "$build_dir/bench-server"
    exit 0
fi

if $postgres; then
    start_postgres
    "$work/seed_scores" "$pg_uri" 10000
    start_service pg1 "$pg_uri"
    start_service pg2 "$pg_uri"
fi

# nginx serves the very same page as a static file.
mkdir -p "$work/www" "$work/nginx"
curl -sf "$table" >"$work/www/table.html"
nginx_port=$(free_port)
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log $work/nginx/access.log;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { root $work/www; default_type text/html; }
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/table.html" && break
    sleep 0.1
done

run_wrk() { # name url [wrk options...]
    local name=$1 url=$2
    shift 2
    echo "== $name"
    wrk -t2 -c"$connections" -d"${seconds}s" --latency "$@" "$url" | tee "$work/$name.txt"
}
# Adds spread over two instances at once, half the connections each; the
# figures are the sums (requests/s) and the worse p99.
run_wrk_pair() { # name url1 url2 [wrk options...]
    local name=$1 url1=$2 url2=$3
    shift 3
    echo "== $name"
    ADDS_PREFIX=a wrk -t1 -c$((connections / 2)) -d"${seconds}s" --latency "$@" "$url1" \
        >"$work/$name.1.txt" &
    local first=$!
    ADDS_PREFIX=b wrk -t1 -c$((connections / 2)) -d"${seconds}s" --latency "$@" "$url2" \
        >"$work/$name.2.txt"
    wait "$first"
    cat "$work/$name.1.txt" "$work/$name.2.txt"
    {
        awk '/^Requests\/sec:/ {sum += $2} END {print "Requests/sec:", sum}' \
            "$work/$name.1.txt" "$work/$name.2.txt"
        awk '$1 == "99%" {print $2}' "$work/$name.1.txt" "$work/$name.2.txt" | sort -h |
            tail -n 1 | awk '{print "     99%", $1}'
    } >"$work/$name.txt"
}
figures() { # name
    local rps p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/$1.txt")
    p99=$(awk '$1 == "99%" {print $2}' "$work/$1.txt")
    printf '%-22s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
}

run_wrk nginx-static-table "http://127.0.0.1:$nginx_port/table.html"
run_wrk service-table "$table"
run_wrk service-adds "http://127.0.0.1:$service_port/morvik/highscores.pl" -s bench/server/adds.lua
if $postgres; then
    run_wrk pg-table "http://127.0.0.1:${port[pg1]}/morvik/highscores.pl?op=show"
    run_wrk pg-adds-1-instance "http://127.0.0.1:${port[pg1]}/morvik/highscores.pl" \
        -s bench/server/adds.lua
    run_wrk_pair pg-adds-2-instances "http://127.0.0.1:${port[pg1]}/morvik/highscores.pl" \
        "http://127.0.0.1:${port[pg2]}/morvik/highscores.pl" -s bench/server/adds.lua
fi

# A normal client (4 connections) reading the table of an instance with the
# default limits, first alone, then while an attacker holds 2,000 idle
# connections from 127.0.0.2 and floods adds that get 429 from 127.0.0.3.
ulimit -n 16384 2>/dev/null || ulimit -n "$(ulimit -Hn)"
g++ -std=c++20 -O2 -I. bench/server/attack.cpp protocol/ScrambleNick.cpp \
    protocol/SubmissionBody.cpp protocol/FormEncoding.cpp protocol/Random.cpp \
    -o "$work/attack"
cp "$work/scores.sqlite" "$work/attacked.sqlite"
start_service attacked "$work/attacked.sqlite" --rate-limit 30
attacked_table="http://127.0.0.1:${port[attacked]}/morvik/highscores.pl?op=show"
run_normal() { # name
    echo "== $1"
    wrk -t1 -c4 -d"${seconds}s" --latency "$attacked_table" | tee "$work/$1.txt"
}
run_normal table-normal-idle
"$work/attack" "${port[attacked]}" 127.0.0.2 2000 127.0.0.3 8 $((seconds + 3)) \
    >"$work/attack.txt" &
attack_pid=$!
sleep 2
run_normal table-normal-attacked
wait "$attack_pid"
cat "$work/attack.txt"
refused_lines=$(grep -c " 429 " "$work/attacked.log" || true)

echo
echo "== Summary ($connections connections, ${seconds}s each, $(nproc) cores, 10,000 scores seeded)"
figures nginx-static-table
figures service-table
figures service-adds
awk '/^Requests\/sec:/ {print $2}' "$work/nginx-static-table.txt" "$work/service-table.txt" |
    paste -sd' ' | awk '{printf "table page: %.0f%% of nginx (goal: at least 50%%)\n", 100 * $2 / $1}'
awk '/^Requests\/sec:/ {printf "adds: %.0f durable adds per second (goal: at least 1,000)\n", $2}' \
    "$work/service-adds.txt"
figures table-normal-idle
figures table-normal-attacked
# wrk writes latencies as 812.00us, 1.20ms or 1.05s.
awk '$1 == "99%" {v = $2; u = 1; if (v ~ /us$/) u = 0.001; else if (v ~ /ms$/) u = 1; else if (v ~ /s$/) u = 1000;
                  sub(/[a-z]+$/, "", v); print v * u}' \
    "$work/table-normal-idle.txt" "$work/table-normal-attacked.txt" | paste -sd' ' |
    awk '{printf "normal client under attack: p99 %.1fx its idle p99 (goal: at most 5x)\n", $2 / $1}'
echo "attacked instance's log: $refused_lines lines about refused adds"
if $postgres; then
    figures pg-table
    figures pg-adds-1-instance
    figures pg-adds-2-instances
    awk '/^Requests\/sec:/ {print $2}' "$work/service-table.txt" "$work/pg-table.txt" | paste -sd' ' |
        awk '{printf "PostgreSQL table page: %.0f%% of the SQLite instance'"'"'s (goal: at least 90%%)\n", 100 * $2 / $1}'
    awk '/^Requests\/sec:/ {print $2}' "$work/service-adds.txt" "$work/pg-adds-2-instances.txt" |
        paste -sd' ' |
        awk '{printf "PostgreSQL adds, two instances: %.0f%% of one SQLite instance (goal: at least 100%%)\n", 100 * $2 / $1}'
fi
run_cores "$build_dir/bench-server"
