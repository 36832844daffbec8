#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Unpacks small crafted archives that expand to gigabytes of names, entries or zeros, and
# measures each whole process: peak RSS, wall time, CPU time (user + system, children
# included) and exit status. GNU tar (-xjf) and bsdtar (-xf) unpack the same archives in the
# same run, to show what is reasonable.
#
#   bench/hostile/run.sh [build-dir]
#
# The build tree gives tovcomp and tovcomp_hostile_mem (-DTOV_BUILD_BENCH=ON); run it against
# an old tree and a new one to compare. Environment:
#   CASES      cases to run (default: mem-names long-names same-folder nested after-end bomb)
#   AFTER_END  zeros after the end of the after-end archive (default 1G; 5G for the full case)
#   DEPTHS     folder depths of the nested case (default "1500 3000")
#   JOBS       tovcomp -j values of the bomb case (default "1 2 8")
#   PEERS      1 (default): tar and bsdtar beside tovcomp, but for their slowest rows (bsdtar
#              on same-folder, over a minute; nested deeper than 1500); all: those too; 0: none
#   LIMIT      seconds each command may run before timeout ends it (default 120)
#   SCRATCH    where the bomb's 1 GiB file is unpacked (default /dev/shm when it has room)
#   GEN, MEM   the generator and the memory-form program, when not those of the build tree
set -euo pipefail

BUILD_DIR=${1:-build}
TOVCOMP="$BUILD_DIR/bin/tovcomp"
GEN=${GEN:-$BUILD_DIR/bin/tovcomp_hostile_gen}
MEM=${MEM:-$BUILD_DIR/bin/tovcomp_hostile_mem}
CASES=${CASES:-mem-names long-names same-folder nested after-end bomb}
AFTER_END=${AFTER_END:-1G}
DEPTHS=${DEPTHS:-1500 3000}
JOBS=${JOBS:-1 2 8}
PEERS=${PEERS:-1}
LIMIT=${LIMIT:-120}

for tool in "$TOVCOMP" "$GEN" "$MEM" /usr/bin/time timeout perl; do
    command -v "$tool" >/dev/null \
        || { echo "missing: $tool (build with -DTOV_BUILD_BENCH=ON)" >&2; exit 1; }
done
PEER_TOOLS=()
if [ "$PEERS" != 0 ]; then
    for peer in tar bsdtar; do
        if command -v "$peer" >/dev/null; then
            PEER_TOOLS+=("$peer")
        else
            echo "missing: $peer (left out)" >&2
        fi
    done
fi

WORK=$(mktemp -d /tmp/tovcomp-hostile-bench.XXXXXX)
SCRATCH_DIR=""
cleanup() {
    rm -rf "$WORK"
    [ -z "$SCRATCH_DIR" ] || rm -rf "$SCRATCH_DIR"
}
trap cleanup EXIT
# 1 GiB of output in memory rather than on a disk that others use, when a tmpfs has room.
if [ -z "${SCRATCH:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] \
    && [ "$(df -k --output=avail /dev/shm | tail -1)" -gt $((3 * 1024 * 1024)) ]; then
    SCRATCH=/dev/shm
fi
SCRATCH_DIR=$(mktemp -d "${SCRATCH:-$WORK}/tovcomp-hostile-out.XXXXXX")

# One row: a command under time and timeout, its output folder removed after it.
# row <case> <command label> <output folder> <command...>
row() {
    local label=$1 what=$2 out=$3
    shift 3
    rm -rf "$out"
    mkdir -p "$out"
    local status=0
    /usr/bin/time -f "%M %e %U %S %x" -o "$WORK/time" timeout "$LIMIT" "$@" \
        > "$WORK/stdout" 2> "$WORK/stderr" || status=$?
    local rss wall user sys
    read -r rss wall user sys _ < <(grep -v '^Command' "$WORK/time" | tail -1)
    # The last words of the command, long runs of one character cut short.
    local note
    # ("## ..." lines are the library's own chatter on Qt's warning channel.)
    note=$(cat "$WORK/stdout" "$WORK/stderr" | grep -v '^## ' | tail -1 \
        | perl -pe 's/(.)\1{7,}/$1$1$1.../g' | cut -c1-70) || true
    [ "$status" != 124 ] || note="timeout after ${LIMIT} s"
    rm -rf "$out"
    printf '%-22s %-22s %10.1f %8.2f %8.2f %5s  %s\n' "$label" "$what" \
        "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$wall" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$status" "$note"
}

# peers <case> <archive> <output folder> [slow peer]: the same archive through tar and bsdtar;
# a slow peer runs only with PEERS=all.
peers() {
    local label=$1 archive=$2 out=$3 slow=${4:-}
    for peer in "${PEER_TOOLS[@]}"; do
        [ "$peer" != "$slow" ] || [ "$PEERS" = all ] || continue
        case $peer in
        tar) row "$label" "tar -xjf" "$out" tar -xjf "$archive" -C "$out" ;;
        bsdtar) row "$label" "bsdtar -xf" "$out" bsdtar -xf "$archive" -C "$out" ;;
        esac
    done
}

# gen <kind> <file> [count]: the archive, and a line saying what it holds.
gen() {
    local kind=$1 file=$2
    shift 2
    "$GEN" "$kind" "$file" "$@" | sed "s|^$WORK/||; s|^|archive |"
}

echo "build: $BUILD_DIR, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
    "timeout ${LIMIT} s, bomb unpacked in ${SCRATCH:-$WORK}"
for c in $CASES; do
    case $c in
    mem-names) gen mem-names "$WORK/mem-names.tar.bz2" 1000 ;;
    long-names) gen long-names "$WORK/long-names.tar.bz2" 200 ;;
    same-folder) gen same-folder "$WORK/same-folder.tar.bz2" 1000000 ;;
    nested) for d in $DEPTHS; do gen nested "$WORK/nested-$d.tar.bz2" "$d"; done ;;
    after-end) gen after-end "$WORK/after-end.tar.bz2" "$AFTER_END" ;;
    bomb) gen bomb "$WORK/bomb.tar.bz2" 1G ;;
    *) echo "unknown case: $c" >&2; exit 2 ;;
    esac
done
echo
printf '%-22s %-22s %10s %8s %8s %5s  %s\n' \
    "case" "command" "peak MB" "wall s" "CPU s" "exit" "last words"
for c in $CASES; do
    case $c in
    mem-names)
        # Into memory under a 1 MiB limit. No peers: the memory form has none, and tar and
        # bsdtar take minutes over these names, listing or unpacking.
        row "mem-names 1000x1MiB" "memory, limit 1 MiB" "$WORK/out" \
            "$MEM" "$WORK/mem-names.tar.bz2" 1048576
        ;;
    long-names)
        row "long-names 200x1MiB" "tovcomp unpack" "$WORK/out" \
            "$TOVCOMP" unpack -q -C "$WORK/out" "$WORK/long-names.tar.bz2"
        peers "long-names 200x1MiB" "$WORK/long-names.tar.bz2" "$WORK/out"
        ;;
    same-folder)
        row "same-folder 1M x d/" "tovcomp unpack" "$WORK/out" \
            "$TOVCOMP" unpack -q -C "$WORK/out" "$WORK/same-folder.tar.bz2"
        peers "same-folder 1M x d/" "$WORK/same-folder.tar.bz2" "$WORK/out" bsdtar
        ;;
    nested)
        for d in $DEPTHS; do
            row "nested $d" "tovcomp unpack" "$WORK/out" \
                "$TOVCOMP" unpack -q -C "$WORK/out" "$WORK/nested-$d.tar.bz2"
            if [ "$d" -le 1500 ] || [ "$PEERS" = all ]; then
                peers "nested $d" "$WORK/nested-$d.tar.bz2" "$WORK/out"
            fi
        done
        ;;
    after-end)
        row "after-end $AFTER_END" "tovcomp unpack" "$WORK/out" \
            "$TOVCOMP" unpack -q -C "$WORK/out" "$WORK/after-end.tar.bz2"
        peers "after-end $AFTER_END" "$WORK/after-end.tar.bz2" "$WORK/out"
        ;;
    bomb)
        for j in $JOBS; do
            row "bomb 1G" "tovcomp unpack -j $j" "$SCRATCH_DIR/out" \
                "$TOVCOMP" unpack -q -j "$j" -C "$SCRATCH_DIR/out" "$WORK/bomb.tar.bz2"
        done
        peers "bomb 1G" "$WORK/bomb.tar.bz2" "$SCRATCH_DIR/out"
        ;;
    esac
done
echo
echo "total: ${SECONDS} s"
