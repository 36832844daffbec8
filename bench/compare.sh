#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Packs and unpacks one real tree with tovcomp and, side by side in the same run, with
# bzip2 -9 over a plain tar of the tree (the libbz2 floor), GNU tar -cjf / -xjf, bsdtar, and
# GNU tar with lbzip2 and pbzip2. Prints median wall times (hyperfine), CPU times, ratios to
# tovcomp, peak memory (/usr/bin/time -v) and archive sizes. See bench/README.md.
#
#   bench/compare.sh [build-dir]
#
# Environment: TREE (default /usr/include), RUNS (runs per command, default 3), JOBS (threads
# of a second tovcomp row, tovcomp -j JOBS; default 2, empty leaves the row out).
set -euo pipefail

BUILD_DIR=${1:-build}
TOVCOMP=$BUILD_DIR/bin/tovcomp
TREE=${TREE:-/usr/include}
RUNS=${RUNS:-3}
JOBS=${JOBS-2}

for tool in "$TOVCOMP" hyperfine /usr/bin/time tar bsdtar bzip2 lbzip2 pbzip2; do
    command -v "$tool" >/dev/null || {
        echo "missing: $tool (scripts/setup.sh installs the tools, scripts/build.sh tovcomp)" >&2
        exit 1
    }
done

WORK=$(mktemp -d /tmp/tovcomp-compare.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
TREE=$(cd "$TREE" && pwd)
q() { printf '%q' "$1"; }
W=$(q "$WORK")
T=$(q "$TREE")
PARENT=$(q "$(dirname "$TREE")")
BASE=$(q "$(basename "$TREE")")
# All pack the same bytes in the same order: tovcomp pack -h follows symbolic links, stores
# every file in full (no hard-link entries) and sorts by name.
GNUTAR="tar --sort=name --dereference --hard-dereference"

# label|pack command|unpack command (run in the empty folder $WORK/x); each unpacks its own
# archive. The floor compresses and decompresses a plain tar of the tree.
TOV=$(q "$TOVCOMP")
SRC="-C $PARENT $BASE"
X="-C $W/x"
TOOLS=(
    "tovcomp -j 1|$TOV pack -h -j 1 -q -o $W/tovcomp.tar.bz2 $T|$TOV unpack -j 1 -q $X $W/tovcomp.tar.bz2"
    "bzip2 -9 (floor)|bzip2 -9 -c $W/plain.tar > $W/floor.tar.bz2|bzip2 -dc $W/floor.tar.bz2 > $W/x/t"
    "tar -j|$GNUTAR -cjf $W/tar.tar.bz2 $SRC|tar -xjf $W/tar.tar.bz2 $X"
    "bsdtar -j|bsdtar -L -cjf $W/bsdtar.tar.bz2 $SRC|bsdtar -xjf $W/bsdtar.tar.bz2 $X"
    "tar -I lbzip2|$GNUTAR -I lbzip2 -cf $W/lbzip2.tar.bz2 $SRC|tar -I lbzip2 -xf $W/lbzip2.tar.bz2 $X"
    "tar -I pbzip2|$GNUTAR -I pbzip2 -cf $W/pbzip2.tar.bz2 $SRC|tar -I pbzip2 -xf $W/pbzip2.tar.bz2 $X"
)
ARCHIVES=(tovcomp floor tar bsdtar lbzip2 pbzip2)
if [ -n "$JOBS" ]; then
    TOOLS+=("tovcomp -j $JOBS|$TOV pack -h -j $JOBS -q -o $W/tovcomp-j.tar.bz2 $T|$TOV unpack -j $JOBS -q $X $W/tovcomp-j.tar.bz2")
    ARCHIVES+=(tovcomp-j)
fi
PREPARE="rm -rf $W/x && mkdir $W/x"

field() { cut -d'|' -f"$1" <<< "$2"; }

# The plain tar also brings the tree into the page cache before anything is timed.
$GNUTAR -cf "$WORK/plain.tar" -C "$(dirname "$TREE")" "$(basename "$TREE")"
INPUT=$(stat -c %s "$WORK/plain.tar")
FILES=$(tar -tf "$WORK/plain.tar" | grep -vc '/$' || true)
MIB=$(awk -v n="$INPUT" 'BEGIN { printf "%.1f MiB", n / 1048576 }')
echo "tree: $TREE, $FILES files, plain tar $MIB; $(nproc) cores," \
    "load $(cut -d' ' -f1-3 /proc/loadavg); $RUNS runs per command"

# hyperfine <phase>: every tool's command of that phase (2 pack, 3 unpack) in one hyperfine run.
measure() {
    local phase=$1 column=$2 args=()
    for entry in "${TOOLS[@]}"; do
        args+=(-n "$(field 1 "$entry")" "$(field "$column" "$entry")")
    done
    hyperfine --style basic --runs "$RUNS" --prepare "$PREPARE" \
        --export-csv "$WORK/$phase.csv" "${args[@]}" >&2
}

# Peak resident memory (KiB) of one run: the largest process of the command's process tree.
peak() {
    sh -c "$PREPARE"
    /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null \
        | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

# report <phase> <column>: the table of one phase.
report() {
    local phase=$1 column=$2
    echo
    echo "$phase:"
    printf '%-18s %10s %8s %12s %8s %12s %12s\n' \
        tool "median" "ratio" "CPU" "ratio" "peak RSS" "archive"
    local i=0
    for entry in "${TOOLS[@]}"; do
        local label rss size
        label=$(field 1 "$entry")
        rss=$(peak "$(field "$column" "$entry")")
        size=$(stat -c %s "$WORK/${ARCHIVES[$i]}.tar.bz2")
        # hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
        awk -F, -v label="$label" -v rss="$rss" -v size="$size" '
            NR == 2 { baseMedian = $4; baseCpu = $5 + $6 }
            NR > 1 && $1 == label {
                printf "%-18s %8.2f s %8.3f %10.2f s %8.3f %8.1f MiB %8.1f MiB\n", label, $4,
                       $4 / baseMedian, $5 + $6, ($5 + $6) / baseCpu, rss / 1024, size / 1048576
            }' "$WORK/$phase.csv"
        i=$((i + 1))
    done
}

echo "packing..." >&2
measure pack 2
echo "unpacking..." >&2
measure unpack 3
report pack 2
report unpack 3

echo
if [ -n "$JOBS" ]; then
    if cmp -s "$WORK/tovcomp.tar.bz2" "$WORK/tovcomp-j.tar.bz2"; then
        echo "archives of tovcomp and tovcomp -j $JOBS: byte for byte the same"
    else
        echo "archives of tovcomp and tovcomp -j $JOBS: DIFFERENT"
    fi
fi
# The timings mean something only if tovcomp's copy is the tree that GNU tar's is.
mkdir -p "$WORK/check-tovcomp" "$WORK/check-tar"
"$TOVCOMP" unpack -q -C "$WORK/check-tovcomp" "$WORK/tovcomp.tar.bz2"
tar -xjf "$WORK/tar.tar.bz2" -C "$WORK/check-tar"
echo
if diff -r "$WORK/check-tovcomp" "$WORK/check-tar/$(basename "$TREE")" >/dev/null; then
    echo "unpacked trees of tovcomp and tar -xjf: identical"
else
    echo "unpacked trees of tovcomp and tar -xjf: DIFFERENT"
    exit 1
fi
