# shellcheck shell=bash
# What the benchmark (run.sh) and the soak (soak.sh) both need: a work folder
# removed at exit with everything started in it, instances of the service, a
# PostgreSQL server for them, and the seeding tool. run.sh and soak.sh read it
# in with `source` once $build_dir is set.

work=$(mktemp -d)
chmod 755 "$work"
service_pids=() nginx_pid="" cores_nginx_pid="" pg_ctl=()
cleanup() {
    local pid
    for pid in "${service_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null && wait "$pid" || true
    done
    [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" || true
    [ -n "$cores_nginx_pid" ] && kill -QUIT "$cores_nginx_pid" 2>/dev/null &&
        wait "$cores_nginx_pid" || true
    [ ${#pg_ctl[@]} -eq 0 ] || "${pg_ctl[@]}" -m fast stop >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# start_service NAME DATABASE [FLAGS...]: starts an instance, its port in
# ${port[NAME]} and its process id in ${pid[NAME]}; without FLAGS, with the
# rate limit off.
declare -A port pid
start_service() {
    local name=$1 database=$2
    shift 2
    [ $# -gt 0 ] || set -- --rate-limit 0
    # SERVICE_CPUS: pinned to those processors with taskset.
    ${SERVICE_CPUS:+taskset -c "$SERVICE_CPUS"} "$build_dir/server/quelvarin-highscores" \
        --listen 127.0.0.1:0 --db "$database" "$@" 2>"$work/$name.log" &
    service_pids+=($!)
    pid[$name]=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$work/$name.log" && break
        sleep 0.1
    done
    port[$name]=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/$name.log")
    [ -n "${port[$name]}" ] || { cat "$work/$name.log" >&2; exit 1; }
}

# free_port: a loopback port nothing uses just now, not even a client
# connection in TIME_WAIT (a listener on the port after the service's often
# meets one of those).
free_port() {
    local candidate
    for _ in $(seq 200); do
        candidate=$((20000 + RANDOM % 30000))
        if [ -z "$(ss -Htan "sport = :$candidate")" ]; then
            echo "$candidate"
            return
        fi
    done
    echo "no free port found" >&2
    exit 1
}

# start_postgres: a server of our own, reached through a Unix socket in the
# work folder, run as the postgres user when we are root (it refuses to run as
# root), with a database "bench"; its URI in $pg_uri, psql on it as "${psql[@]}".
start_postgres() {
    local pg_bin as_postgres=()
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
    mkdir -p "$work/pg/data" "$work/pg/socket"
    if [ "$(id -u)" -eq 0 ]; then
        as_postgres=(runuser -u postgres --)
        chown postgres "$work/pg/data" "$work/pg/socket"
    fi
    "${as_postgres[@]}" "$pg_bin/initdb" -D "$work/pg/data" -A trust -U postgres --no-sync >/dev/null
    pg_ctl=("${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -w)
    "${pg_ctl[@]}" -l "$work/pg/socket/server.log" \
        -o "-c listen_addresses='' -c unix_socket_directories='$work/pg/socket' ${BENCH_PG_SETTINGS:-}" \
        start >/dev/null
    psql=(psql -h "$work/pg/socket" -U postgres -X -q)
    "${psql[@]}" -c "CREATE DATABASE bench"
    psql+=(-d bench)
    pg_uri="postgresql:///bench?host=$work/pg/socket&user=postgres"
}

# build_seed: $work/seed_scores, which writes N scores of distinct nicks
# straight into a new database: seed_scores DATABASE N.
build_seed() {
    build_store_program bench/server/seed_scores.cpp "$work/seed_scores"
}

# build_store_program SOURCE OUTPUT: a program of its own over the service's
# store (every file of it, and what it uses), without CMake's build tree.
build_store_program() {
    g++ -std=c++20 -O2 -I. $(pkg-config --cflags libpq) "$1" \
        server/store/*.cpp server/log/*.cpp protocol/*.cpp \
        -lSQLiteCpp -lsqlite3 -lpq -o "$2"
}
