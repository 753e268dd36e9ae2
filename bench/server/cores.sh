# shellcheck shell=bash
# The table page side by side with nginx at 1, 2, 4 and 8 cores (or the
# machine's cores less two, where fewer): the service and nginx (a static
# copy of the same page, worker_processes = cores), both logging each request
# to a file, each pinned with taskset to the same cores, wrk pinned to others.
# The runs alternate between the two, BENCH_ROUNDS times (default 2), and the
# figures are the means. Then the service's p99 at 80 % of its peak rate
# (wrk connections that wait PACE_MS after each answer; where wrk cannot pace
# that many, the fewest connections asking at once that reach 75 %), and its adds per
# second at the same core counts. Prints a table and writes cores.svg.
# run.sh reads this in with `source` once common.sh is read and
# $work/seed_scores is built; run_cores OUTPUT_DIR does the run.

# cpu_list FIRST COUNT: "FIRST-LAST" for taskset.
cpu_list() { echo "$1-$(($1 + $2 - 1))"; }

# rps FILE / p99_ms FILE: wrk's figures; wrk writes latencies as 812.00us, 1.20ms or 1.05s.
rps() { awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$1"; }
p99_ms() {
    awk '$1 == "99%" {v = $2; u = 1; if (v ~ /us$/) u = 0.001; else if (v ~ /ms$/) u = 1;
                      else if (v ~ /s$/) u = 1000; sub(/[a-z]+$/, "", v); printf "%.2f", v * u}' "$1"
}

# start_nginx WORKERS CPUS: nginx on $nginx_core_port serving $work/cores-www;
# its process in $cores_nginx_pid (run.sh's own nginx keeps $nginx_pid).
start_nginx() {
    local workers=$1 cpus=$2 user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    mkdir -p "$work/cores-nginx"
    cat >"$work/cores-nginx/nginx.conf" <<CONF
$user_line
worker_processes $workers;
daemon off;
pid $work/cores-nginx/nginx.pid;
error_log $work/cores-nginx/error.log;
events { worker_connections 4096; }
http {
    access_log $work/cores-nginx/access.log;
    keepalive_requests 1000000;
    client_body_temp_path $work/cores-nginx/body;
    proxy_temp_path $work/cores-nginx/proxy;
    fastcgi_temp_path $work/cores-nginx/fastcgi;
    uwsgi_temp_path $work/cores-nginx/uwsgi;
    scgi_temp_path $work/cores-nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_core_port;
        location / { root $work/cores-www; default_type text/html; }
    }
}
CONF
    taskset -c "$cpus" nginx -p "$work/cores-nginx" -c "$work/cores-nginx/nginx.conf" &
    cores_nginx_pid=$!
    for _ in $(seq 100); do
        curl -sf -o /dev/null "http://127.0.0.1:$nginx_core_port/table.html" && return
        sleep 0.1
    done
    echo "nginx did not start" >&2
    exit 1
}
stop_nginx() {
    kill -QUIT "$cores_nginx_pid" 2>/dev/null && wait "$cores_nginx_pid" || true
    cores_nginx_pid=""
}
# stop_service NAME
stop_service() {
    kill -TERM "${pid[$1]}" 2>/dev/null && wait "${pid[$1]}" || true
}

run_cores() { # OUTPUT_DIR
    local out=$1 total counts=() n
    total=$(nproc)
    for n in 1 2 4 8; do
        if [ "$n" -le $((total - 2)) ]; then counts+=("$n"); fi
    done
    [ ${#counts[@]} -gt 0 ] || counts=(1)
    local rounds=${BENCH_ROUNDS:-2} seconds=${BENCH_CORE_SECONDS:-$seconds}
    # The table as the program's players see it most days: a dozen rows.
    "$work/seed_scores" "$work/cores.sqlite" 12

    local table="" round first cpus wrk_first wrk_count conns name
    : >"$work/cores.table"
    for n in "${counts[@]}"; do
        cpus=$(cpu_list 1 "$n")
        wrk_first=$((n + 1))
        wrk_count=$((total - wrk_first))
        [ "$wrk_count" -le 6 ] || wrk_count=6
        [ "$wrk_count" -ge 1 ] || { wrk_first=0; wrk_count=1; }
        local wrk_cpus
        wrk_cpus=$(cpu_list "$wrk_first" "$wrk_count")
        conns=$((32 * wrk_count))
        SERVICE_CPUS=$cpus start_service "cores$n" "$work/cores.sqlite" --rate-limit 0 \
            --max-connections-per-address 0
        table="http://127.0.0.1:${port[cores$n]}/morvik/highscores.pl?op=show"
        mkdir -p "$work/cores-www"
        curl -sf "$table" >"$work/cores-www/table.html"
        # A port of its own each time: the last nginx's workers may still be
        # letting go of theirs.
        nginx_core_port=$(free_port)
        start_nginx "$n" "$cpus"
        for round in $(seq "$rounds"); do
            # Alternate who goes first, so that neither always meets the
            # machine's other load at the same moment.
            if [ $((round % 2)) -eq 1 ]; then first=(service nginx); else first=(nginx service); fi
            for name in "${first[@]}"; do
                local url=$table
                [ "$name" = nginx ] && url="http://127.0.0.1:$nginx_core_port/table.html"
                taskset -c "$wrk_cpus" wrk -t"$wrk_count" -c"$conns" -d"${seconds}s" --latency \
                    "$url" >"$work/cores-$name-$n-$round.txt"
                echo "  $n core(s), round $round, $name: $(rps "$work/cores-$name-$n-$round.txt") req/s," \
                     "p99 $(p99_ms "$work/cores-$name-$n-$round.txt") ms"
            done
        done
        stop_nginx
        # The service's p99 at 80 % of its best rate of this core count.
        # A pace of 1 ms (the least wrk waits) needs the fewest connections for
        # the rate, so that they do not arrive in lockstep bursts of hundreds.
        local peak paced pace=1
        peak=$(for round in $(seq "$rounds"); do rps "$work/cores-service-$n-$round.txt"; echo; done |
            sort -n | tail -n 1)
        # The connections for that rate: a guess from the pace, then corrected
        # once by a short run (wrk's timers wait longer than asked).
        paced=$(awk -v peak="$peak" -v pace="$pace" \
            'BEGIN {c = int(0.8 * peak * pace / 1000 + 0.5); print c < wrk ? wrk : c}' wrk="$wrk_count")
        PACE_MS=$pace taskset -c "$wrk_cpus" wrk -t"$wrk_count" -c"$paced" -d2s \
            -s bench/server/paced.lua "$table" >"$work/cores-paced-$n.txt"
        paced=$(awk -v c="$paced" -v peak="$peak" -v got="$(rps "$work/cores-paced-$n.txt")" \
            'BEGIN {c = int(c * 0.8 * peak / (got > 0 ? got : 1) + 0.5); print c < wrk ? wrk : c}' \
            wrk="$wrk_count")
        PACE_MS=$pace taskset -c "$wrk_cpus" wrk -t"$wrk_count" -c"$paced" -d"${seconds}s" --latency \
            -s bench/server/paced.lua "$table" >"$work/cores-paced-$n.txt"
        # wrk's own timers cap a paced rate near what its cores can drive:
        # short of 75 % of the peak, the rate is set by fewer connections
        # that ask again at once instead (the fewest that reach 75 %).
        if awk -v got="$(rps "$work/cores-paced-$n.txt")" -v peak="$peak" \
            'BEGIN {exit !(got < 0.75 * peak)}'; then
            local few
            for few in $((wrk_count)) $((2 * wrk_count)) $((4 * wrk_count)) $((8 * wrk_count)); do
                taskset -c "$wrk_cpus" wrk -t"$wrk_count" -c"$few" -d2s "$table" >"$work/cores-few.txt"
                awk -v got="$(rps "$work/cores-few.txt")" -v peak="$peak" \
                    'BEGIN {exit !(got >= 0.75 * peak)}' && break
            done
            taskset -c "$wrk_cpus" wrk -t"$wrk_count" -c"$few" -d"${seconds}s" --latency "$table" \
                >"$work/cores-paced-$n.txt"
            echo "  $n core(s): paced clients fell short of 75 % of the peak; $few connections asking" \
                 "at once: $(rps "$work/cores-paced-$n.txt") req/s, p99 $(p99_ms "$work/cores-paced-$n.txt") ms"
        fi
        stop_service "cores$n"
        # Adds a second on the same processors, each run into its own copy of
        # the seeded scores.
        cp "$work/scores.sqlite" "$work/cores-adds-$n.sqlite"
        SERVICE_CPUS=$cpus start_service "adds$n" "$work/cores-adds-$n.sqlite"
        taskset -c "$wrk_cpus" wrk -t2 -c"$connections" -d"${seconds}s" --latency \
            -s bench/server/adds.lua "http://127.0.0.1:${port[adds$n]}/morvik/highscores.pl" \
            >"$work/cores-adds-$n.txt"
        stop_service "adds$n"
        local service_mean nginx_mean service_p99 nginx_p99
        service_mean=$(for f in "$work"/cores-service-"$n"-*.txt; do rps "$f"; echo; done |
            awk '{s += $1} END {printf "%.0f", s / NR}')
        nginx_mean=$(for f in "$work"/cores-nginx-"$n"-*.txt; do rps "$f"; echo; done |
            awk '{s += $1} END {printf "%.0f", s / NR}')
        service_p99=$(for f in "$work"/cores-service-"$n"-*.txt; do p99_ms "$f"; echo; done | sort -n | tail -n 1)
        nginx_p99=$(for f in "$work"/cores-nginx-"$n"-*.txt; do p99_ms "$f"; echo; done | sort -n | tail -n 1)
        echo "$n $service_mean $nginx_mean $service_p99 $nginx_p99 $(rps "$work/cores-paced-$n.txt") \
$(p99_ms "$work/cores-paced-$n.txt") $peak $(rps "$work/cores-adds-$n.txt")" >>"$work/cores.table"
    done

    echo
    echo "== The table page by cores ($(wc -c <"$work/cores-www/table.html") bytes, both logging each" \
         "request; means of $rounds alternated runs of ${seconds}s; load average $(cut -d' ' -f1-3 /proc/loadavg))"
    awk 'NR == 1 {one = $2}
         BEGIN {printf "%5s %12s %8s %12s %8s %6s %8s %18s %10s\n", "cores", "service/s", "p99 ms",
                "nginx/s", "p99 ms", "ratio", "scaling", "p99 ms at 80% (rate)", "adds/s"}
         {printf "%5d %12d %8.2f %12d %8.2f %6.2f %8.2f %9.2f (%3.0f%%) %10d\n", $1, $2, $4, $3, $5,
                 $2 / $3, $2 / (one * $1), $7, 100 * $6 / $8, $9}' "$work/cores.table"
    echo "goals: ratio at least 1.00; scaling (rate / (cores x rate at 1 core)) at least 0.80;" \
         "p99 under 2 ms at 80 % of the peak rate; adds no slower than before"
    awk '{print $1, $2, $3}' "$work/cores.table" | awk -f bench/server/plot.awk >"$out/cores.svg"
    cp "$work/cores.table" "$out/cores.table"
    echo "plot: $out/cores.svg"
}
