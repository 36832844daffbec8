#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Logs through libTOVLogger while the watched property file is rewritten every 200 ms, with a
# rolling log in the same directory, and reports what reached a plain file appender.
#
#   bench/reload/run.sh [build-dir]
#
# Environment: SECONDS_PER_RUN (default 60), THREADS (default "8 2"), SIZES (the rolling log's
# MaxFileSize, default "64KB 1MB": many roll-overs a second, then a few).
set -euo pipefail

BUILD_DIR=${1:-build}
BIN="$BUILD_DIR/bin/tovlogger_reload_bench"
SECONDS_PER_RUN=${SECONDS_PER_RUN:-60}
THREADS=${THREADS:-"8 2"}
SIZES=${SIZES:-"64KB 1MB"}

[ -x "$BIN" ] || { echo "missing: $BIN (build with -DTOV_BUILD_BENCH=ON)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/tovlogger-reload-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), ${SECONDS_PER_RUN} s per run"
for threads in $THREADS; do
    for size in $SIZES; do
        rm -rf "${WORK:?}"/*
        echo
        "$BIN" "$SECONDS_PER_RUN" "$threads" "$size" "$WORK"
    done
done
