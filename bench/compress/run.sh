#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Times packing and unpacking one tree through TOV::Compress next to the codec alone
# (TarFilter over BZip2IODevice, no job, no signals, no logging) and tar -cjf / -xjf, then the
# peak memory of both directory forms with one big file.
#
#   bench/compress/run.sh [build-dir]
#
# Environment: TREE (default /usr/include), BIG_SIZE (default 2G; 0 skips the big file),
# REPEAT (runs per command, least CPU time kept; default 3).
set -euo pipefail

BUILD_DIR=${1:-build}
JOB="$BUILD_DIR/bin/tovcomp_compress_bench"
CODEC="$BUILD_DIR/bin/tovcomp_codec_bench"
TREE=${TREE:-/usr/include}
ORIGINAL_TREE=$TREE
BIG_SIZE=${BIG_SIZE:-2G}
REPEAT=${REPEAT:-3}

for tool in "$JOB" "$CODEC" /usr/bin/time tar; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (build with -DTOV_BUILD_BENCH=ON)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/tovcomp-compress-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# The job follows symbolic links and leaves hidden entries out, the codec benchmark does neither:
# both pack a copy with links resolved and hidden entries removed, so they see the same bytes.
BASE=$(basename "$TREE")
PARENT="$WORK/src"
mkdir -p "$PARENT"
cp -rL "$TREE" "$PARENT/$BASE" 2>/dev/null || true
find "$PARENT/$BASE" -name '.*' -prune -exec rm -rf {} +
TREE="$PARENT/$BASE"

# shellcheck source=../measure.sh
source "$(dirname "$0")/../measure.sh"
# A fresh target per unpack run: overwriting files costs more than creating them.
fresh() { echo 'd=$(mktemp -d "$1/x.XXXX") && exec "$2" unpack "$3" "$d"'; }

echo "tree: copy of ${ORIGINAL_TREE} ($(du -sh "$TREE" | cut -f1), links resolved), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure "pack:   TOV::Compress" "$JOB" pack "$TREE" "$WORK/job.tar.bz2"
PACK_JOB=$LAST_CPU
measure "pack:   codec alone" "$CODEC" pack "$TREE" "$WORK/codec.tar.bz2"
PACK_CODEC=$LAST_CPU
measure "pack:   tar -cjf" tar --sort=name -cjf "$WORK/gnu.tar.bz2" -C "$PARENT" "$BASE"
measure "unpack: TOV::Compress" sh -c "$(fresh)" sh "$WORK" "$JOB" "$WORK/job.tar.bz2"
UNPACK_JOB=$LAST_CPU
measure "unpack: codec alone" sh -c "$(fresh)" sh "$WORK" "$CODEC" "$WORK/job.tar.bz2"
UNPACK_CODEC=$LAST_CPU
measure "unpack: tar -xjf" sh -c 'd=$(mktemp -d "$1/x.XXXX") && exec tar -xjf "$2" -C "$d"' \
    sh "$WORK" "$WORK/job.tar.bz2"
rm -rf "$WORK"/x.*

printf '%-36s %10s %10s %14s\n' "command" "wall" "CPU" "max RSS"
printf '%s\n' "${ROWS[@]}"
awk -v j="$PACK_JOB" -v c="$PACK_CODEC" 'BEGIN { printf "pack:   TOV::Compress %+.1f%% CPU time against the codec alone\n", (j / c - 1) * 100 }'
awk -v j="$UNPACK_JOB" -v c="$UNPACK_CODEC" 'BEGIN { printf "unpack: TOV::Compress %+.1f%% CPU time against the codec alone\n", (j / c - 1) * 100 }'

if [ "$BIG_SIZE" != "0" ]; then
    echo
    echo "big file: $BIG_SIZE of zeros (sparse), directory forms"
    mkdir -p "$WORK/big" "$WORK/x-big"
    truncate -s "$BIG_SIZE" "$WORK/big/big.bin"
    "$JOB" pack "$WORK/big" "$WORK/big.tar.bz2"
    "$JOB" unpack "$WORK/big.tar.bz2" "$WORK/x-big"
    cmp "$WORK/big/big.bin" "$WORK/x-big/big/big.bin" && echo "big file: extracted identical"
fi
