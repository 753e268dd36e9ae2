#!/usr/bin/env bash
# Benchmark of the highscore service on loopback, with 10,000 stored scores:
# wrk against the table page and against adds (rate limit off), and nginx
# serving the same table page as a static file in the same run.
#   bench/server/run.sh [BUILD_DIR]    (default: build)
# Goals: the table page at least half of nginx's requests per second, and at
# least 1,000 durable adds per second.
set -euo pipefail
cd "$(dirname "$0")/../.."
source ./setup.sh
BENCH_PACKAGES=(wrk nginx-light curl)
install_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build_dir=${1:-build}
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-32}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target quelvarin-highscores -j "$(nproc)"

work=$(mktemp -d)
chmod 755 "$work"
service_pid="" nginx_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" || true
    [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" || true
    rm -rf "$work"
}
trap cleanup EXIT

# 10,000 scores of distinct nicks, written straight into a new database.
g++ -std=c++20 -O2 -I. $(pkg-config --cflags libpq) bench/server/seed_scores.cpp \
    server/ScoreStore.cpp server/SqliteScoreStore.cpp server/PostgresScoreStore.cpp \
    -lSQLiteCpp -lsqlite3 -lpq -o "$work/seed_scores"
"$work/seed_scores" "$work/scores.sqlite" 10000

"$build_dir/server/quelvarin-highscores" --listen 127.0.0.1:0 --db "$work/scores.sqlite" \
    --rate-limit 0 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
    grep -q "listening on" "$work/service.log" && break
    sleep 0.1
done
service_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/service.log")
[ -n "$service_port" ] || { cat "$work/service.log" >&2; exit 1; }
table="http://127.0.0.1:$service_port/morvik/highscores.pl?op=show"

# nginx serves the very same page as a static file.
mkdir -p "$work/www" "$work/nginx"
curl -sf "$table" >"$work/www/table.html"
nginx_port=$((service_port + 1))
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
figures() { # name
    local rps p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/$1.txt")
    p99=$(awk '$1 == "99%" {print $2}' "$work/$1.txt")
    printf '%-22s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
}

run_wrk nginx-static-table "http://127.0.0.1:$nginx_port/table.html"
run_wrk service-table "$table"
run_wrk service-adds "http://127.0.0.1:$service_port/morvik/highscores.pl" -s bench/server/adds.lua

echo
echo "== Summary ($connections connections, ${seconds}s each, $(nproc) cores, 10,000 scores seeded)"
figures nginx-static-table
figures service-table
figures service-adds
awk '/^Requests\/sec:/ {print $2}' "$work/nginx-static-table.txt" "$work/service-table.txt" |
    paste -sd' ' | awk '{printf "table page: %.0f%% of nginx (goal: at least 50%%)\n", 100 * $2 / $1}'
awk '/^Requests\/sec:/ {printf "adds: %.0f durable adds per second (goal: at least 1,000)\n", $2}' \
    "$work/service-adds.txt"
