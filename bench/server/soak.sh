#!/usr/bin/env bash
# Soak of the highscore service: mixed load for a long while, sampled every
# 10 s, with the database stalled for 15 s in the middle.
#   bench/server/run.sh soak [postgres] [BUILD_DIR]     (default: build)
# One instance with the default limits, on 10,000 seeded scores in SQLite
# (with "postgres": in a PostgreSQL server of its own), under
#   - reads: the home page and the table page, each on two kept-alive
#     connections of its own (BENCH_SOAK_READS a second in all, default 200);
#   - adds: the program's post, each from one of 4,000 addresses 127.1.x.y
#     (BENCH_SOAK_ADDS a second, default 100);
#   - a flood of adds from 127.0.0.3 that the rate limit refuses with 429
#     (BENCH_SOAK_FLOOD a second, default 1000).
# Halfway, the database is stalled for BENCH_SOAK_STALL seconds (default 15):
# SQLite by another process holding the write lock (BEGIN EXCLUSIVE),
# PostgreSQL by another session holding LOCK TABLE ... ACCESS EXCLUSIVE on the
# score tables (what VACUUM FULL or ALTER TABLE take). BENCH_SOAK_SECONDS
# (default 600) is the whole run, rounded down to 10 s.
# Every 10 s: the service's RSS, open files, the -wal file (SQLite), the p99
# of the home page, the table page and the adds in that window and the worst
# page of each kind (a request still under way counts with its age so far; a
# reader held up counts the requests it would have sent meanwhile), and the
# answers. Printed as a
# table, kept as soak-STORE.txt and plotted into soak-STORE.svg in
# BENCH_SOAK_OUT (default build/bench).
# Goals: every sampled figure flat after the first minute; the p99 of the home
# and table pages under 50 ms, the stall included.
set -euo pipefail
cd "$(dirname "$0")/../.."
source ./setup.sh
store=sqlite
SOAK_PACKAGES=(gnuplot-nox sqlite3)
if [ "${1:-}" = postgres ]; then
    store=postgres
    SOAK_PACKAGES+=(postgresql)
    shift
fi
install_packages "${BUILD_PACKAGES[@]}" "${SOAK_PACKAGES[@]}"

build_dir=${1:-build}
seconds=$((${BENCH_SOAK_SECONDS:-600} / 10 * 10))
stall=${BENCH_SOAK_STALL:-15}
out=${BENCH_SOAK_OUT:-$build_dir/bench}
[ "$seconds" -ge 20 ] || { echo "BENCH_SOAK_SECONDS: at least 20" >&2; exit 2; }
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target quelvarin-highscores -j "$(nproc)"
source bench/server/common.sh
mkdir -p "$out"

build_seed
g++ -std=c++20 -O2 -I. bench/server/soak.cpp protocol/ScrambleNick.cpp \
    protocol/SubmissionBody.cpp protocol/FormEncoding.cpp protocol/Random.cpp -o "$work/soak"

# Every connection is a file: room for the load, as the unit gives it.
ulimit -n 16384 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if [ $store = sqlite ]; then
    database=$work/scores.sqlite
    wal=$database-wal
    "$work/seed_scores" "$database" 10000
    # The write lock held from another process, as a backup or a careless
    # sqlite3 session would.
    stall_database() {
        { echo ".timeout 10000"; echo "BEGIN EXCLUSIVE;"; sleep "$stall"; echo "COMMIT;"; } |
            sqlite3 "$database"
    }
else
    start_postgres
    database=$pg_uri
    wal=-
    "$work/seed_scores" "$database" 10000
    stall_database() {
        { echo "BEGIN; LOCK TABLE scores, best, score_changes IN ACCESS EXCLUSIVE MODE;"; sleep "$stall"
          echo "COMMIT;"; } | "${psql[@]}"
    }
fi
start_service soak "$database" --rate-limit 30 # the default limits: the flood is refused
echo "== soak on $store: ${seconds}s, the database stalled for ${stall}s from $((seconds / 2 - stall / 2))s"

"$work/soak" "${port[soak]}" "${pid[soak]}" "$wal" "$seconds" "${BENCH_SOAK_READS:-200}" \
    "${BENCH_SOAK_ADDS:-100}" "${BENCH_SOAK_FLOOD:-1000}" | tee "$out/soak-$store.txt" &
soak_pid=$!
sleep $((seconds / 2 - stall / 2))
stall_database
wait "$soak_pid"
kill -0 "${pid[soak]}" || { echo "the service has ended:" >&2; tail "$work/soak.log" >&2; exit 1; }

# The figures over time, one panel each, the stall shaded.
stall_from=$((seconds / 2 - stall / 2))
gnuplot <<PLOT
set terminal svg size 900,1100 dynamic font "DejaVu Sans,11"
set output "$out/soak-$store.svg"
set multiplot layout 4,1 title "quelvarin-highscores soak on $store: ${seconds} s, ${stall} s database stall"
set key below horizontal
set lmargin 12
set xlabel "seconds"
set grid
set xrange [0:$seconds]
set object 1 rect from $stall_from, graph 0 to $((stall_from + stall)), graph 1 fc rgb "#f4d0d0" fs solid 0.5 noborder behind
set ylabel "ms (p99 of the window)"
set logscale y
plot "$out/soak-$store.txt" using 1:(\$5 > 0 ? \$5 : 0.01) with linespoints title "home page", \
     "" using 1:(\$6 > 0 ? \$6 : 0.01) with linespoints title "table page", \
     "" using 1:(\$7 > 0 ? \$7 : 0.01) with linespoints title "add", \
     50 with lines dashtype 2 title "goal for the pages"
unset logscale y
set ylabel "MiB"
set yrange [0:*]
plot "$out/soak-$store.txt" using 1:2 with linespoints title "RSS"$(
    [ $store = sqlite ] && echo ', "" using 1:4 with linespoints title "-wal file"')
set ylabel "open files"
plot "$out/soak-$store.txt" using 1:3 with linespoints title "open files"
set ylabel "answers in 10 s"
plot "$out/soak-$store.txt" using 1:10 with linespoints title "adds 200", \
     "" using 1:11 with linespoints title "adds 503", \
     "" using 1:12 with linespoints title "adds otherwise", \
     "" using 1:13 with linespoints title "flood 429"
unset multiplot
PLOT

echo
echo "== Summary (soak on $store, $(nproc) cores; table: $out/soak-$store.txt, plot: $out/soak-$store.svg)"
# After the first minute (or the first third of a short run): the spread of
# each figure, and the worst page p99 in the windows that saw the stall.
warm=$((seconds / 3 < 60 ? seconds / 3 : 60))
awk -v warm="$warm" -v from="$stall_from" -v to="$((stall_from + stall))" '
    NR > 1 && $1 > warm {
        for (c = 2; c <= 3; ++c) { if (!(c in lo) || $c < lo[c]) lo[c] = $c; if ($c > hi[c]) hi[c] = $c }
        if ($4 != "-") { if (!(4 in lo) || $4 < lo[4]) lo[4] = $4; if ($4 > hi[4]) hi[4] = $4 }
    }
    NR > 1 && $1 > from && $1 - 10 < to {
        if ($5 > stallHome) stallHome = $5; if ($6 > stallTable) stallTable = $6
        if ($8 > worstHome) worstHome = $8; if ($9 > worstTable) worstTable = $9
    }
    NR > 1 && !($1 > from && $1 - 10 < to) {
        if ($5 > home) home = $5; if ($6 > table) table = $6
    }
    END {
        printf "after %ds: RSS %.1f-%.1f MiB, open files %d-%d", warm, lo[2], hi[2], lo[3], hi[3]
        if (4 in lo) printf ", -wal %.1f-%.1f MiB", lo[4], hi[4]
        printf "\np99 outside the stall: home %.1f ms, table %.1f ms\n", home, table
        printf "p99 in the stall: home %.1f ms, table %.1f ms (goal: under 50 ms); worst: %.1f ms, %.1f ms\n",
               stallHome, stallTable, worstHome, worstTable
    }' "$out/soak-$store.txt"
