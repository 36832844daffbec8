#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Times packing and unpacking a tree through TarFilter over BZip2IODevice with 1, 2 and 4
# threads next to bzip2 over a plain tar of the same tree (the libbz2 floor), tar -cjf / -xjf,
# and pbzip2 and lbzip2 over the plain tar (two threads each), and unpacking their archives,
# then the peak memory of packing and unpacking one big file (8 GiB and more go into base-256
# size fields).
#
#   bench/codec/run.sh [build-dir]
#
# Environment: TREE (default /usr/include), BIG_SIZE (default 2G; 0 skips the big file),
# BIG_KIND (sparse: a file of zeros, quick; text: copies of the tree's tar, slow),
# REPEAT (runs per command, best wall time kept; default 1), THREADS (the device's thread
# counts, default "1 2 4"; the floor ratios are given for each).
set -euo pipefail

BUILD_DIR=${1:-build}
BENCH="$BUILD_DIR/bin/tovcomp_codec_bench"
TREE=${TREE:-/usr/include}
BIG_SIZE=${BIG_SIZE:-2G}
BIG_KIND=${BIG_KIND:-sparse}
REPEAT=${REPEAT:-1}
THREADS=${THREADS:-1 2 4}

for tool in "$BENCH" /usr/bin/time tar bzip2; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/tovcomp-codec-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
PARENT=$(dirname "$TREE")
BASE=$(basename "$TREE")

# shellcheck source=../measure.sh
source "$(dirname "$0")/../measure.sh"
# The wall time of the row measure added last.
lastWall() { awk '{ print $(NF - 5) }' <<< "${ROWS[${#ROWS[@]} - 1]}"; }

echo "tree: $TREE ($(du -sh "$TREE" | cut -f1)), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# Name order, as the benchmark program packs: bzip2's speed depends on what it compresses.
tar --sort=name -cf "$WORK/plain.tar" -C "$PARENT" "$BASE"
INPUT=$(stat -c %s "$WORK/plain.tar")

measure "pack:   bzip2 -9 < plain tar" sh -c "bzip2 -9 -c '$WORK/plain.tar' > '$WORK/floor.tar.bz2'"
PACK_FLOOR=$(lastWall)
declare -A PACK UNPACK
for j in $THREADS; do
    measure "pack:   tovcomp -j $j" "$BENCH" -j "$j" pack "$TREE" "$WORK/tov$j.tar.bz2"
    PACK[$j]=$(lastWall)
done
measure "pack:   tar -cjf (bzip2 in a child)" tar --sort=name -cjf "$WORK/gnu.tar.bz2" -C "$PARENT" "$BASE"
HAVE_PEERS=()
for peer in pbzip2 lbzip2; do
    command -v "$peer" >/dev/null || continue
    HAVE_PEERS+=("$peer")
    case $peer in pbzip2) opt="-p2" ;; lbzip2) opt="-n2" ;; esac
    measure "pack:   $peer -9 $opt < plain tar" sh -c "$peer -9 $opt -c '$WORK/plain.tar' > '$WORK/$peer.tar.bz2'"
done
measure "unpack: bzip2 -d > plain tar" sh -c "bzip2 -d -c '$WORK/floor.tar.bz2' > '$WORK/floor.tar'"
UNPACK_FLOOR=$(lastWall)
# Every unpack run gets a fresh directory: overwriting files costs more than creating them.
for j in $THREADS; do
    measure "unpack: tovcomp -j $j" \
        sh -c 'd=$(mktemp -d "$1/x-tov.XXXX") && exec "$2" -j "$4" unpack "$3" "$d"' sh "$WORK" "$BENCH" "$WORK/tov1.tar.bz2" "$j"
    UNPACK[$j]=$(lastWall)
done
measure "unpack: tar -xjf (bzip2 in a child)" \
    sh -c 'd=$(mktemp -d "$1/x-tar.XXXX") && exec tar -xjf "$2" -C "$d"' sh "$WORK" "$WORK/gnu.tar.bz2"
for peer in "${HAVE_PEERS[@]}"; do
    case $peer in pbzip2) opt="-p2" ;; lbzip2) opt="-n2" ;; esac
    measure "unpack: $peer -d $opt > plain tar" sh -c "$peer -d $opt -c '$WORK/$peer.tar.bz2' > '$WORK/peer.tar'"
    # pbzip2 writes one stream per 900 kB of input, lbzip2 one stream of many blocks.
    measure "unpack: tovcomp -j 2, $peer's archive" \
        sh -c 'd=$(mktemp -d "$1/x-peer.XXXX") && exec "$2" -j 2 unpack "$3" "$d"' sh "$WORK" "$BENCH" "$WORK/$peer.tar.bz2"
done

printf '%-36s %10s %10s %14s\n' "command" "wall" "CPU" "max RSS"
printf '%s\n' "${ROWS[@]}"
for j in $THREADS; do
    awk -v t="${PACK[$j]}" -v u="${UNPACK[$j]}" -v p="$PACK_FLOOR" -v q="$UNPACK_FLOOR" -v j="$j" \
        'BEGIN { printf "tovcomp -j %s: pack %.2fx, unpack %.2fx the floor'"'"'s wall time\n", j, t / p, u / q }'
done
for j in $THREADS; do
    cmp -s "$WORK/tov1.tar.bz2" "$WORK/tov$j.tar.bz2" || echo "archive of -j $j: DIFFERS from -j 1"
done
echo "sizes: tovcomp $(stat -c %s "$WORK/tov1.tar.bz2"), bzip2 -9 $(stat -c %s "$WORK/floor.tar.bz2"), tar -cjf $(stat -c %s "$WORK/gnu.tar.bz2") bytes"
# The benchmark program leaves symbolic links out; compare everything else.
X_TOV=$(ls -d "$WORK"/x-tov.* | head -n1)
X_TAR=$(ls -d "$WORK"/x-tar.* | head -n1)
find "$X_TAR" -type l -delete
if diff -r "$X_TOV/$BASE" "$X_TAR/$BASE" >/dev/null 2>&1; then
    echo "extracted trees: identical (symbolic links left out)"
else
    echo "extracted trees: DIFFER"
fi
rm -rf "$WORK"/x-tov.* "$WORK"/x-tar.* "$WORK"/x-peer.* "$WORK"/*.tar "$WORK"/*.tar.bz2

if [ "$BIG_SIZE" != "0" ]; then
    echo
    echo "big file: $BIG_SIZE ($BIG_KIND)"
    mkdir -p "$WORK/big" "$WORK/x-big"
    if [ "$BIG_KIND" = "text" ]; then
        tar -cf "$WORK/plain.tar" -C "$PARENT" "$BASE"
        # shellcheck disable=SC2002
        while :; do cat "$WORK/plain.tar"; done 2>/dev/null | head -c "$(numfmt --from=iec "$BIG_SIZE")" > "$WORK/big/big.bin" || true
        rm -f "$WORK/plain.tar"
    else
        truncate -s "$BIG_SIZE" "$WORK/big/big.bin"
    fi
    for j in $THREADS; do
        "$BENCH" -j "$j" pack "$WORK/big/big.bin" "$WORK/big.tar.bz2"
        rm -rf "$WORK/x-big" && mkdir "$WORK/x-big"
        "$BENCH" -j "$j" unpack "$WORK/big.tar.bz2" "$WORK/x-big"
    done
    cmp "$WORK/big/big.bin" "$WORK/x-big/big.bin" && echo "big file: extracted identical"
fi
