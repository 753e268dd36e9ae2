#!/usr/bin/env bash
# run_fuzzer.sh SOURCE_DIR WORK_DIR SECONDS TARGET SOURCES...: builds a
# libFuzzer target with clang (g++ has no libFuzzer) under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it for SECONDS. The corpus is kept in
# WORK_DIR, so later runs start where earlier ones stopped.
set -euo pipefail
source_dir=$1
work_dir=$2
seconds=$3
target=$4
shift 4

command -v clang++ >/dev/null || { echo "run_fuzzer.sh: clang++ is not installed" >&2; exit 1; }
mkdir -p "$work_dir/$target.corpus"
sources=()
for source in "$@"; do
    sources+=("$source_dir/$source")
done
binary=$work_dir/$target
# Rebuild only when a source is newer than the binary.
rebuild=no
[ -x "$binary" ] || rebuild=yes
for source in "${sources[@]}"; do
    [ "$source" -nt "$binary" ] && rebuild=yes
done
if [ "$rebuild" = yes ]; then
    clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -Wall -Wextra -Wpedantic -I"$source_dir" "${sources[@]}" -o "$binary"
fi
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work_dir/$target-" "$work_dir/$target.corpus"
