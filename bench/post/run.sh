#!/usr/bin/env bash
# Measures PostSynch on loopback:
#  1. the GUI thread's processor time while a post waits 10 s on a server that
#     accepts and never answers (goal: under 2 % of one core);
#  2. the time from the end of the job to the return of the wait, over many
#     posts answered after 50 to 450 ms (goal: at most one sleep, 100 ms, + 20 ms);
#  3. the same post as 1, sent by the real submission dialog with its spinner
#     turning (goals: under 2 % of one core, 9 to 11 frames a second);
#  4. posts to servers that send a hostile answer without end (interim answers,
#     endless headers, chunk extensions, trailers, bodies): how long until the
#     post fails and the process's peak memory (goals: well within the 30 s
#     deadline, peak RSS not above the quiet post's by more than the 1 MiB body
#     limit and a little).
#
#   bench/post/run.sh [BUILD_DIR]     (default: build)
#   SECONDS_WAIT=10 TRIALS=40 bench/post/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
seconds=${SECONDS_WAIT:-10}
trials=${TRIALS:-40}

if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target bench_post -j "$(nproc)" >/dev/null
driver=$dir/bench/post/bench_post
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== GUI thread during a ${seconds}-second post to a server that never answers"
status=0
/usr/bin/time -f "whole process (all threads): user %U s, system %S s, wall %e s, max RSS %M KiB" \
    "$driver" cpu "$seconds" || status=1

echo
echo "== From the end of the job to the return of the wait, ${trials} posts"
"$driver" late "$trials" || status=1

echo
echo "== The submission dialog during a ${seconds}-second post to a server that never answers"
"$driver" dialog "$seconds" || status=1

echo
echo "== Hostile answers without end (30 s deadline)"
# The quiet post's peak memory is the yardstick: a server that answers at once.
base=$( { /usr/bin/time -f "%M" "$driver" late 1 >/dev/null; } 2>&1 | tail -1)
echo "peak RSS of a plain post: $base KiB"
for name in $("$driver" hostile list); do
    peak=$( { /usr/bin/time -f "%M" "$driver" hostile "$name" >/tmp/bench_post_hostile.$$; } 2>&1 |
        tail -1) || status=1
    line=$(cat /tmp/bench_post_hostile.$$)
    rm -f /tmp/bench_post_hostile.$$
    echo "$line  peak_rss_kib $peak"
    [ -n "$line" ] && [ "$peak" -le $((base + 3 * 1024)) ] || status=1
done

echo
[ $status -eq 0 ] && echo "all goals met" || echo "a goal was missed"
exit $status
