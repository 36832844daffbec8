#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the back end and log4cxx side by side: 1 and 2 threads, best of REPEAT runs each.
# usage: bench/log4qt/run.sh [build-dir]   (build with -DTOV_BUILD_BENCH=ON, Release)
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin/log4qt_bench
COUNT=${COUNT:-200000}
REPEAT=${REPEAT:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

printf "%-8s %-8s %14s %12s\n" library threads "messages/s" "file lines"
for threads in 1 2; do
    for lib in log4qt log4cxx; do
        best=0
        for _ in $(seq "$REPEAT"); do
            rm -f "$WORK/out.log"
            rate=$("$BIN" "$lib" "$threads" $((COUNT / threads)) "$WORK/out.log" | sed 's/.*messages\/s=//')
            [ "${rate%.*}" -gt "${best%.*}" ] && best=$rate
        done
        printf "%-8s %-8s %14s %12s\n" "$lib" "$threads" "$best" "$(wc -l < "$WORK/out.log")"
    done
done
