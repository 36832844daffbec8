#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the back end and log4cxx side by side: 1 and 2 threads, best of REPEAT runs each. The two
# libraries' runs alternate, so that a change in the machine's load weighs on both alike.
# usage: bench/log4qt/run.sh [build-dir]   (build with -DTOV_BUILD_BENCH=ON, Release)
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin/log4qt_bench
COUNT=${COUNT:-200000}
REPEAT=${REPEAT:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
libs=(log4qt log4cxx)
printf "%-8s %-8s %14s %12s %8s\n" library threads "messages/s" "file lines" ratio
for threads in 1 2; do
    declare -A best=([log4qt]=0 [log4cxx]=0) lines=()
    for _ in $(seq "$REPEAT"); do
        for lib in "${libs[@]}"; do
            rm -f "$WORK/out.log"
            rate=$("$BIN" "$lib" "$threads" $((COUNT / threads)) "$WORK/out.log" | sed 's/.*messages\/s=//')
            [ "${rate%.*}" -gt "${best[$lib]%.*}" ] && best[$lib]=$rate
            lines[$lib]=$(wc -l < "$WORK/out.log")
        done
    done
    for lib in "${libs[@]}"; do
        ratio=$(awk -v a="${best[$lib]}" -v b="${best[log4cxx]}" 'BEGIN { printf "%.2f", a / b }')
        printf "%-8s %-8s %14s %12s %8s\n" "$lib" "$threads" "${best[$lib]}" "${lines[$lib]}" "$ratio"
    done
done
