#!/usr/bin/env bash
# measure.sh BUILD_DIR RUNS: the measurements of bench/run.sh, run inside X.
# Per run and program: start-up (exec to the first window mapped and painted),
# RSS and PSS 2 s after that, processor time and wake-ups over 10 s idle with
# the window focused and, for the program, over 10 s of a running test; then
# 200 digits typed through X, paced by xdotool (live) and queued while the
# window is busy (burst). Prints medians and their ratios.
set -euo pipefail
dir=$1
runs=$2
program=$dir/app/quelvarin
floor=$dir/bench/window/bench_floor
probe=$dir/bench/window/startup_probe
keys=$dir/bench/window/keystroke_bench
close=$dir/tests/x11/x11_close
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Num Lock on, so that START asks nothing (the server keeps it: -noreset).
xdotool key Num_Lock

# CPU nanoseconds and times scheduled in, summed over the process's threads;
# then how many of those followed a sleep of the thread's own (its voluntary
# context switches): the rest are returns from preemption by other processes,
# which a busy machine adds.
cpu_and_wakeups() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1; n += $3} END {printf "%.0f %.0f ", ns, n}'
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches:/ {n += $2} END {print n}'
}

# cost_over PID SECONDS NAME: processor ms and wake-ups over SECONDS.
cost_over() {
    local before after
    before=$(cpu_and_wakeups "$1")
    sleep "$2"
    after=$(cpu_and_wakeups "$1")
    read -r ns0 n0 v0 <<<"$before"
    read -r ns1 n1 v1 <<<"$after"
    echo $(((ns1 - ns0) / 1000000)) >>"$results/$3-cpu"
    echo $((n1 - n0)) >>"$results/$3-wakeups"
    echo $((v1 - v0)) >>"$results/$3-sleeps"
}

# one_run NAME BINARY: start-up, memory, idle (and a test for the program).
one_run() {
    local name=$1 binary=$2 out
    out=$results/probe.out
    : >"$out"
    "$probe" "$binary" >"$out" 2>/dev/null &
    local probe_pid=$!
    for _ in $(seq 600); do
        [ -s "$out" ] && break
        sleep 0.05
    done
    read -r ms pid window <"$out" || { echo "no window from $binary" >&2; exit 1; }
    echo "$ms" >>"$results/$name-startup"
    sleep 2 # the memory figure is taken 2 s after the window appeared
    awk '/^Rss:/ {print $2 / 1024}' /proc/"$pid"/smaps_rollup >>"$results/$name-rss"
    awk '/^Pss:/ {print $2 / 1024}' /proc/"$pid"/smaps_rollup >>"$results/$name-pss"
    xdotool windowfocus --sync "$window"
    sleep 1 # let the focus change settle before counting
    cost_over "$pid" 10 "$name-idle"
    if [ "$name" = quelvarin ]; then
        xdotool key Return # START; the count-down takes 2 s
        sleep 3
        cost_over "$pid" 10 "$name-test"
    fi
    "$close" "$window"
    local code=0
    wait "$probe_pid" || code=$?
    [ "$code" = 0 ] || { echo "$binary ended with exit code $code" >&2; exit 1; }
}

median() {
    sort -g "$1" | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m}'
}

for run in $(seq "$runs"); do
    echo "run $run of $runs ..." >&2
    # Alternate which goes first, so neither always meets a warmer cache.
    if [ $((run % 2)) = 1 ]; then
        one_run quelvarin "$program"
        one_run floor "$floor"
    else
        one_run floor "$floor"
        one_run quelvarin "$program"
    fi
    for pace in live burst; do
        "$keys" app "$pace" >>"$results/quelvarin-keys-$pace"
        "$keys" floor "$pace" >>"$results/floor-keys-$pace"
    done
done

row() { # row LABEL KEY GOAL
    local ours theirs ratio
    ours=$(median "$results/quelvarin-$2")
    if [ -s "$results/floor-$2" ]; then
        theirs=$(median "$results/floor-$2")
        ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
    else
        theirs=- ratio=-
    fi
    printf '| %-38s | %9s | %9s | %5s | %-14s |\n' "$1" "$ours" "$theirs" "$ratio" "$3"
}

echo
echo "Medians of $runs runs, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
printf '| %-38s | %9s | %9s | %5s | %-14s |\n' measure quelvarin floor ratio goal
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..40})" -----------  ----------- ------- ----------------
row "start-up to painted window (ms)" startup "ratio <= 1.10"
row "RSS 2 s after start-up (MB)" rss "ratio <= 1.10"
row "PSS 2 s after start-up (MB)" pss "ratio <= 1.15"
row "200 digits typed, live (ms)" keys-live "ratio <= 1.2"
row "200 digits typed, burst (ms)" keys-burst "ratio <= 1.2"
row "CPU over 10 s idle, focused (ms)" idle-cpu "0 ms"
row "wake-ups over 10 s idle" idle-wakeups "0"
row "  of which after a sleep (voluntary)" idle-sleeps "-"
row "CPU over 10 s of a test (ms)" test-cpu "-"
row "wake-ups over 10 s of a test" test-wakeups "about 10"
row "  of which after a sleep (voluntary)" test-sleeps "-"
