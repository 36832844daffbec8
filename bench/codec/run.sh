#!/usr/bin/env bash
# Times packing and unpacking a tree through TarFilter over BZip2IODevice next to bzip2 over a
# plain tar of the same tree (the libbz2 floor) and tar -cjf / -xjf, and unpacking pbzip2's
# concatenated streams, then the peak memory of packing and unpacking one big file (8 GiB and
# more go into base-256 size fields).
#
#   bench/codec/run.sh [build-dir]
#
# Environment: TREE (default /usr/include), BIG_SIZE (default 2G; 0 skips the big file),
# BIG_KIND (sparse: a file of zeros, quick; text: copies of the tree's tar, slow),
# REPEAT (runs per command, best wall time kept; default 1).
set -euo pipefail

BUILD_DIR=${1:-build}
BENCH="$BUILD_DIR/bin/tovcomp_codec_bench"
TREE=${TREE:-/usr/include}
BIG_SIZE=${BIG_SIZE:-2G}
BIG_KIND=${BIG_KIND:-sparse}
REPEAT=${REPEAT:-1}

for tool in "$BENCH" /usr/bin/time tar bzip2; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/tovcomp-codec-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
PARENT=$(dirname "$TREE")
BASE=$(basename "$TREE")

# shellcheck source=../measure.sh
source "$(dirname "$0")/../measure.sh"

echo "tree: $TREE ($(du -sh "$TREE" | cut -f1)), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# Name order, as the benchmark program packs: bzip2's speed depends on what it compresses.
tar --sort=name -cf "$WORK/plain.tar" -C "$PARENT" "$BASE"
INPUT=$(stat -c %s "$WORK/plain.tar")

measure "pack:   tovcomp (TarFilter+BZip2)" "$BENCH" pack "$TREE" "$WORK/tov.tar.bz2"
PACK_TOV=$LAST_CPU
measure "pack:   bzip2 -9 < plain tar" sh -c "bzip2 -9 -c '$WORK/plain.tar' > '$WORK/floor.tar.bz2'"
PACK_FLOOR=$LAST_CPU
measure "pack:   tar -cjf (bzip2 in a child)" tar --sort=name -cjf "$WORK/gnu.tar.bz2" -C "$PARENT" "$BASE"
# Every unpack run gets a fresh directory: overwriting files costs more than creating them.
measure "unpack: tovcomp (TarFilter+BZip2)" \
    sh -c 'd=$(mktemp -d "$1/x-tov.XXXX") && exec "$2" unpack "$3" "$d"' sh "$WORK" "$BENCH" "$WORK/tov.tar.bz2"
UNPACK_TOV=$LAST_CPU
measure "unpack: bzip2 -d > plain tar" sh -c "bzip2 -d -c '$WORK/floor.tar.bz2' > '$WORK/floor.tar'"
UNPACK_FLOOR=$LAST_CPU
measure "unpack: tar -xjf (bzip2 in a child)" \
    sh -c 'd=$(mktemp -d "$1/x-tar.XXXX") && exec tar -xjf "$2" -C "$d"' sh "$WORK" "$WORK/gnu.tar.bz2"
if command -v pbzip2 >/dev/null; then
    # One bzip2 stream per 900 kB of input: the reader starts a decompressor for each.
    pbzip2 -9 -c "$WORK/plain.tar" > "$WORK/pbzip2.tar.bz2"
    measure "unpack: tovcomp, pbzip2's streams" \
        sh -c 'd=$(mktemp -d "$1/x-pbz.XXXX") && exec "$2" unpack "$3" "$d"' sh "$WORK" "$BENCH" "$WORK/pbzip2.tar.bz2"
fi

printf '%-36s %10s %10s %14s\n' "command" "wall" "CPU" "max RSS"
printf '%s\n' "${ROWS[@]}"
awk -v t="$PACK_TOV" -v f="$PACK_FLOOR" -v n="$INPUT" \
    'BEGIN { printf "pack:   %.1f MiB/s of CPU, %+.1f%% CPU time against the floor\n", n / t / 1048576, (t / f - 1) * 100 }'
awk -v t="$UNPACK_TOV" -v f="$UNPACK_FLOOR" -v n="$INPUT" \
    'BEGIN { printf "unpack: %.1f MiB/s of CPU, %+.1f%% CPU time against the floor\n", n / t / 1048576, (t / f - 1) * 100 }'
echo "sizes: tovcomp $(stat -c %s "$WORK/tov.tar.bz2"), bzip2 -9 $(stat -c %s "$WORK/floor.tar.bz2"), tar -cjf $(stat -c %s "$WORK/gnu.tar.bz2") bytes"
# The benchmark program leaves symbolic links out; compare everything else.
X_TOV=$(ls -d "$WORK"/x-tov.* | head -n1)
X_TAR=$(ls -d "$WORK"/x-tar.* | head -n1)
find "$X_TAR" -type l -delete
if diff -r "$X_TOV/$BASE" "$X_TAR/$BASE" >/dev/null 2>&1; then
    echo "extracted trees: identical (symbolic links left out)"
else
    echo "extracted trees: DIFFER"
fi
rm -rf "$WORK"/x-tov.* "$WORK"/x-tar.* "$WORK"/x-pbz.* "$WORK"/*.tar "$WORK"/*.tar.bz2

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
    "$BENCH" pack "$WORK/big/big.bin" "$WORK/big.tar.bz2"
    "$BENCH" unpack "$WORK/big.tar.bz2" "$WORK/x-big"
    cmp "$WORK/big/big.bin" "$WORK/x-big/big.bin" && echo "big file: extracted identical"
fi
