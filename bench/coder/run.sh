#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Our bzip2 coder in tovcomp against libbz2 and the parallel compressors, on three inputs: a
# mixed tree, many small files and one large incompressible file. For each, packing and then
# unpacking, the commands alternating round by round: one thread (tovcomp -j 1 next to
# bzip2 -9 / bzip2 -d over a plain tar of the same files, the floor), the default threads
# (tovcomp next to tar -I lbzip2 and tar -I pbzip2), and tovcomp --libbz2 (the writer before
# ours) with both. Prints median wall time, ratios to the floor and to lbzip2, CPU time, peak
# memory and archive size. See bench/README.md.
#
#   bench/coder/run.sh [build-dir]
#
# Environment: RUNS (rounds, default 3), INPUTS (default "mixed small random"), TREE (the mixed
# tree, default /usr/include), TREE_LIMIT (MiB of its files taken in name order, default 48;
# 0 takes all), FILES and MAX_SIZE (the small files, default 20000 of 0 to 2048 bytes),
# RANDOM_SIZE (default 32M), OLD_TOVCOMP (a tovcomp built without our coder: "before" rows for
# unpacking too).
set -euo pipefail

BUILD_DIR=${1:-build}
TOVCOMP=$BUILD_DIR/bin/tovcomp
BENCH=$BUILD_DIR/bin/tovcomp_coder_bench
RUNS=${RUNS:-3}
INPUTS=${INPUTS:-mixed small random}
TREE=${TREE:-/usr/include}
TREE_LIMIT=${TREE_LIMIT:-48}
FILES=${FILES:-20000}
MAX_SIZE=${MAX_SIZE:-2048}
RANDOM_SIZE=${RANDOM_SIZE:-32M}
OLD_TOVCOMP=${OLD_TOVCOMP:-}

for tool in "$TOVCOMP" "$BENCH" /usr/bin/time tar bzip2 lbzip2 pbzip2 ${OLD_TOVCOMP:+"$OLD_TOVCOMP"}; do
    command -v "$tool" >/dev/null || {
        echo "missing: $tool (scripts/setup.sh installs the tools; build with -DTOV_BUILD_BENCH=ON)" >&2
        exit 1
    }
done
# The old writer, where this tovcomp has it.
LIBBZ2=0
"$TOVCOMP" --help 2>&1 | grep -q -- '--libbz2' && LIBBZ2=1

WORK=$(mktemp -d /tmp/tovcomp-coder-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
q() { printf '%q' "$1"; }
W=$(q "$WORK")
TOV=$(q "$TOVCOMP")
# tovcomp pack -h follows links, stores every file in full and sorts by name: so does tar here.
GNUTAR="tar --sort=name --dereference --hard-dereference"
THREADS=$(nproc)

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $RUNS rounds;" \
    "tovcomp --libbz2: $([ "$LIBBZ2" = 1 ] && echo yes || echo "not in this build")"

# The rows of one input: "label|pack command|unpack command|archive"; each unpacks its own
# archive into the empty folder $W/x. The floor is bzip2 over the plain tar.
rows() {
    local src=$1 old
    old=$(q "${OLD_TOVCOMP:-}")
    ROWS=(
        "tovcomp -j 1|$TOV pack -h -j 1 -q -o $W/ours1.tar.bz2 $src|$TOV unpack -j 1 -q -C $W/x $W/ours1.tar.bz2|ours1"
    )
    [ "$LIBBZ2" = 1 ] && ROWS+=(
        "tovcomp -j 1 --libbz2|$TOV pack --libbz2 -h -j 1 -q -o $W/old1.tar.bz2 $src|$TOV unpack -j 1 -q -C $W/x $W/old1.tar.bz2|old1")
    [ -n "$OLD_TOVCOMP" ] && ROWS+=(
        "old tovcomp -j 1|$old pack -h -j 1 -q -o $W/before1.tar.bz2 $src|$old unpack -j 1 -q -C $W/x $W/before1.tar.bz2|before1")
    ROWS+=(
        "bzip2 -9 (floor)|bzip2 -9 -c $W/plain.tar > $W/floor.tar.bz2|bzip2 -dc $W/floor.tar.bz2 > $W/x/t|floor"
        "tovcomp -j $THREADS|$TOV pack -h -q -o $W/ours.tar.bz2 $src|$TOV unpack -q -C $W/x $W/ours.tar.bz2|ours"
    )
    [ "$LIBBZ2" = 1 ] && ROWS+=(
        "tovcomp -j $THREADS --libbz2|$TOV pack --libbz2 -h -q -o $W/old.tar.bz2 $src|$TOV unpack -q -C $W/x $W/old.tar.bz2|old")
    [ -n "$OLD_TOVCOMP" ] && ROWS+=(
        "old tovcomp -j $THREADS|$old pack -h -q -o $W/before.tar.bz2 $src|$old unpack -q -C $W/x $W/before.tar.bz2|before")
    ROWS+=(
        "tar -I lbzip2|$GNUTAR -I lbzip2 -cf $W/lbzip2.tar.bz2 -C $W/in .|tar -I lbzip2 -xf $W/lbzip2.tar.bz2 -C $W/x|lbzip2"
        "tar -I pbzip2|$GNUTAR -I pbzip2 -cf $W/pbzip2.tar.bz2 -C $W/in .|tar -I pbzip2 -xf $W/pbzip2.tar.bz2 -C $W/x|pbzip2"
    )
}
field() { cut -d'|' -f"$1" <<< "$2"; }

# measure <phase> <column>: RUNS rounds of every row's command in turn, each under GNU time
# (wall, user, system seconds, peak RSS in KiB), unpacking into an empty folder.
measure() {
    local phase=$1 column=$2 round i
    : > "$WORK/$phase.times"
    for round in $(seq "$RUNS"); do
        i=0
        for entry in "${ROWS[@]}"; do
            field "$column" "$entry" > "$WORK/command.sh"
            rm -rf "$WORK/x" && mkdir "$WORK/x"
            /usr/bin/time -f "$i %e %U %S %M" -a -o "$WORK/$phase.times" sh "$WORK/command.sh"
            i=$((i + 1))
        done
    done
}

# report <phase>: the table; ratios of the median wall time to the floor's and to lbzip2's.
report() {
    local phase=$1 i=0 floor lbzip2
    stat_of() { # <index>: median wall, mean CPU, peak RSS of one row
        awk -v i="$1" '$1 == i { print $2, $3 + $4, $5 }' "$WORK/$phase.times" | sort -n | awk '
            { wall[NR] = $1; cpu += $2; if ($3 > rss) rss = $3 }
            END { m = NR % 2 ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
                  printf "%.2f %.2f %d\n", m, cpu / NR, rss }'
    }
    for entry in "${ROWS[@]}"; do
        case $(field 4 "$entry") in
        floor) floor=$(stat_of "$i" | cut -d' ' -f1) ;;
        lbzip2) lbzip2=$(stat_of "$i" | cut -d' ' -f1) ;;
        esac
        i=$((i + 1))
    done
    echo
    printf '%-24s %9s %7s %8s %9s %10s %10s\n' "$phase" median /floor /lbzip2 CPU "peak RSS" archive
    i=0
    for entry in "${ROWS[@]}"; do
        local size
        size=$(stat -c %s "$WORK/$(field 4 "$entry").tar.bz2")
        stat_of "$i" | awk -v label="$(field 1 "$entry")" -v floor="$floor" -v lb="$lbzip2" -v size="$size" '
            { printf "%-24s %7.2f s %7.2f %8.2f %7.2f s %6.1f MiB %6.1f MiB\n", label, $1,
                     $1 / floor, $1 / lb, $2, $3 / 1024, size / 1048576 }'
        i=$((i + 1))
    done
}

# The archives of one input: ours with any thread count is libbz2's writer's, byte for byte,
# and unpacks to the input.
check() {
    local a b
    for pair in "ours1 ours" "ours1 old1" "ours1 old"; do
        read -r a b <<< "$pair"
        [ -f "$WORK/$b.tar.bz2" ] || continue
        if cmp -s "$WORK/$a.tar.bz2" "$WORK/$b.tar.bz2"; then
            echo "archives $a and $b: byte for byte the same"
        else
            echo "archives $a and $b: DIFFERENT"
            STATUS=1
        fi
    done
    rm -rf "$WORK/x" && mkdir "$WORK/x"
    "$TOVCOMP" unpack -q -C "$WORK/x" "$WORK/ours.tar.bz2"
    if diff -r "$WORK/in" "$WORK/x/$(basename "$1")" > /dev/null; then
        echo "unpacked: the input"
    else
        echo "unpacked: NOT the input"
        STATUS=1
    fi
}

# The input in $W/in: its files, and a plain tar of them for the floor (made before anything
# is timed, it also brings them into the page cache).
prepare() {
    rm -rf "$WORK/in" && mkdir "$WORK/in"
    case $1 in
    mixed)
        # The first TREE_LIMIT MiB of regular files in name order, with their folders.
        (cd "$TREE" && find . -type f -print0 | LC_ALL=C sort -z \
            | if [ "$TREE_LIMIT" = 0 ]; then cat; else
                xargs -0 stat -c '%s %n' | awk -v limit=$((TREE_LIMIT * 1048576)) '
                    { total += $1; if (total > limit) next; sub(/^[0-9]+ /, ""); printf "%s%c", $0, 0 }'
            fi | xargs -0 cp --parents -t "$WORK/in")
        DESCRIPTION="mixed tree: $TREE$([ "$TREE_LIMIT" = 0 ] || echo ", first $TREE_LIMIT MiB")"
        ;;
    small)
        "$BENCH" files "$WORK/in" "$FILES" "$MAX_SIZE"
        DESCRIPTION="small files: $FILES of 0 to $MAX_SIZE bytes"
        ;;
    random)
        "$BENCH" random "$(numfmt --from=iec "$RANDOM_SIZE")" "$WORK/in/random.bin"
        DESCRIPTION="one incompressible file of $RANDOM_SIZE"
        ;;
    esac
    $GNUTAR -cf "$WORK/plain.tar" -C "$WORK/in" .
    echo
    echo "== $DESCRIPTION: $(find "$WORK/in" -type f | wc -l) files," \
        "plain tar $(awk -v n="$(stat -c %s "$WORK/plain.tar")" 'BEGIN { printf "%.1f MiB", n / 1048576 }')"
}

STATUS=0
for input in $INPUTS; do
    prepare "$input"
    rows "$W/in"
    echo "packing..." >&2
    measure pack 2
    echo "unpacking..." >&2
    measure unpack 3
    report pack
    report unpack
    check "$WORK/in"
done
exit "$STATUS"
