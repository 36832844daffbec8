#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The logging library against the raw back end and log4cxx, in one run: the cost of a disabled
# statement, then enabled statements into a rolling file with 1 and 2 threads (best of REPEAT).
# usage: bench/logger/run.sh [build-dir]   (build with -DTOV_BUILD_BENCH=ON, Release)
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin/tovlogger_bench
COUNT=${COUNT:-200000}
REPEAT=${REPEAT:-3}
STATEMENTS=${STATEMENTS:-200000000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$BIN" disabled "$STATEMENTS"
echo
printf "%-8s %-8s %14s %12s %10s\n" library threads "messages/s" "file lines" "vs log4qt"
for threads in 1 2; do
    base=0
    for lib in log4qt tov log4cxx; do
        best=0
        for _ in $(seq "$REPEAT"); do
            rm -f "$WORK"/out.log*
            rate=$("$BIN" "$lib" "$threads" $((COUNT / threads)) "$WORK/out.log" | sed 's/.*messages\/s=//')
            [ "${rate%.*}" -gt "${best%.*}" ] && best=$rate
        done
        [ "$lib" = log4qt ] && base=$best
        printf "%-8s %-8s %14s %12s %9s%%\n" "$lib" "$threads" "$best" "$(wc -l < "$WORK/out.log")" \
            "$(awk -v a="$best" -v b="$base" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }')"
    done
done
