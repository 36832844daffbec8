#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Packs and unpacks a tree of many small files with tovcomp (one thread) and with GNU tar -cjf /
# -xjf, and prints what each costs per entry: system calls by name (strace -f -c, child
# processes included) and whole-process wall and CPU time. With files this small the work is
# mostly file handling, not compression: every call per entry counts 20,000 times.
#
#   bench/syscalls/run.sh [build-dir]
#
# Environment:
#   FILES    files in the tree (default 20000), the same bytes every run
#   MAX_SIZE largest file in bytes (default 4096; sizes spread evenly from 0); with tiny files
#            (MAX_SIZE=64) compressing costs next to nothing and the file handling shows
#   FOLDERS  folders they are spread over (default 300, in two levels)
#   RUNS     timed runs per command, the commands alternating (default 5); medians are printed
#   TOP      system calls listed by name per direction (default 12; the rest are summed)
#   TREE     pack this folder instead of making one (its entries are counted)
set -euo pipefail

BUILD_DIR=${1:-build}
TOVCOMP="$BUILD_DIR/bin/tovcomp"
FILES=${FILES:-20000}
FOLDERS=${FOLDERS:-300}
MAX_SIZE=${MAX_SIZE:-4096}
RUNS=${RUNS:-5}
TOP=${TOP:-12}

for tool in "$TOVCOMP" tar bzip2 strace /usr/bin/time perl; do
    command -v "$tool" >/dev/null || {
        echo "missing: $tool (apt-get install strace time; scripts/build.sh builds tovcomp)" >&2
        exit 1
    }
done

WORK=$(mktemp -d /tmp/tovcomp-syscalls-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ -n "${TREE:-}" ]; then
    TREE=$(cd "$TREE" && pwd)
else
    TREE="$WORK/tree"
    # A fixed generator, so that every run and every build packs the same bytes: folders
    # dNN/eNN, files spread over them round robin, sizes and content from one LCG.
    perl -e '
        my ($top, $files, $folders, $max) = @ARGV;
        my $outer = int(sqrt($folders)) || 1;
        my $inner = int(($folders + $outer - 1) / $outer);
        my @leaves;
        for my $o (0 .. $outer - 1) {
            mkdir sprintf("%s/d%02d", $top, $o) or die "$!";
            for my $i (0 .. $inner - 1) {
                last if @leaves >= $folders;
                my $d = sprintf("%s/d%02d/e%02d", $top, $o, $i);
                mkdir $d or die "$!";
                push @leaves, $d;
            }
        }
        my $x = 12345;
        my @words = qw(alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu);
        for my $n (0 .. $files - 1) {
            $x = ($x * 1103515245 + 12345) % 2147483648;
            my $size = $x % ($max + 1);
            my $text = "";
            while (length($text) < $size) {
                $x = ($x * 1103515245 + 12345) % 2147483648;
                $text .= $words[$x % @words] . ($x % 7 ? " " : "\n") . ($x >> 16);
            }
            my $f = sprintf("%s/f%05d.txt", $leaves[$n % @leaves], $n);
            open(my $h, ">", $f) or die "$!";
            print $h substr($text, 0, $size);
            close($h);
        }
    ' "$(mkdir -p "$TREE" && echo "$TREE")" "$FILES" "$FOLDERS" "$MAX_SIZE"
fi
ENTRIES=$(find "$TREE" | wc -l)
PARENT=$(dirname "$TREE")
BASE=$(basename "$TREE")
echo "tree: $TREE, $ENTRIES entries ($(find "$TREE" -type f | wc -l) files)," \
    "$(du -sk "$TREE" | cut -f1) KiB; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# The four commands; each unpack runs in the empty folder $WORK/x. tovcomp packs the tree's
# folder by its path, tar from its parent: both store the same names below the top.
TOV_PACK=("$TOVCOMP" pack -j 1 -q -o "$WORK/tovcomp.tar.bz2" "$TREE")
TAR_PACK=(tar -cjf "$WORK/tar.tar.bz2" -C "$PARENT" "$BASE")
TOV_UNPACK=("$TOVCOMP" unpack -j 1 -q -C "$WORK/x" "$WORK/tovcomp.tar.bz2")
TAR_UNPACK=(tar -xjf "$WORK/tar.tar.bz2" -C "$WORK/x")
LABELS=("tovcomp pack" "tar -cjf" "tovcomp unpack" "tar -xjf")
# invoke <n> [prefix...]: command n of the four, after the prefix (strace, time); an unpack
# starts in an empty folder.
invoke() {
    local c=$1
    shift
    rm -rf "$WORK/x" && mkdir "$WORK/x"
    case $c in
    0) "$@" "${TOV_PACK[@]}" ;;
    1) "$@" "${TAR_PACK[@]}" ;;
    2) "$@" "${TOV_UNPACK[@]}" ;;
    3) "$@" "${TAR_UNPACK[@]}" ;;
    esac
}

# Once each before anything is counted or timed: the archives exist, the tree is cached.
for c in 0 1; do invoke "$c"; done

# System calls: one run of each command under strace -f -c (its own timing is distorted by
# strace, and not used).
for c in 0 1 2 3; do invoke "$c" strace -f -c -o "$WORK/strace.$c"; done
# Both unpacks must have made the same tree, or their counts compare different work.
rm -rf "$WORK/x" "$WORK/y" && mkdir "$WORK/x" "$WORK/y"
"$TOVCOMP" unpack -j 1 -q -C "$WORK/x" "$WORK/tovcomp.tar.bz2"
tar -xjf "$WORK/tar.tar.bz2" -C "$WORK/y"
diff -r "$WORK/x" "$WORK/y" >/dev/null || echo "WARNING: the two unpacked trees differ" >&2

# calls <strace summary>: "name calls" lines (strace -c: calls is the 4th column, the name the
# last; the errors column may be empty).
calls() {
    awk '$NF != "syscall" && $NF != "total" && $4 ~ /^[0-9]+$/ { print $NF, $4 }' "$1"
}

# table <direction> <tovcomp summary> <tar summary>: calls per entry by name, the names most
# called by either tool first.
table() {
    local direction=$1
    calls "$2" > "$WORK/a"
    calls "$3" > "$WORK/b"
    echo
    echo "system calls per entry, $direction ($ENTRIES entries; strace -f, child processes included)"
    awk -v n="$ENTRIES" -v top="$TOP" '
        FNR == 1 { file++ }
        { c[file, $1] += $2; names[$1] = 1; t[file] += $2 }
        END {
            for (s in names) {
                m = c[1, s] > c[2, s] ? c[1, s] : c[2, s]
                print m, s, c[1, s] + 0, c[2, s] + 0
            }
            print "TOTAL", t[1] + 0, t[2] + 0 > "/dev/stderr"
        }' "$WORK/a" "$WORK/b" 2> "$WORK/total" | sort -k1,1nr -k2,2 > "$WORK/rows"
    printf '  %-20s %12s %12s\n' "call" "tovcomp" "tar"
    local restA=0 restB=0 i=0
    while read -r _ name a b; do
        i=$((i + 1))
        if [ "$i" -le "$TOP" ]; then
            printf '  %-20s %12.2f %12.2f\n' "$name" \
                "$(awk -v x="$a" -v n="$ENTRIES" 'BEGIN { print x / n }')" \
                "$(awk -v x="$b" -v n="$ENTRIES" 'BEGIN { print x / n }')"
        else
            restA=$((restA + a))
            restB=$((restB + b))
        fi
    done < "$WORK/rows"
    printf '  %-20s %12.2f %12.2f\n' "(others)" \
        "$(awk -v x="$restA" -v n="$ENTRIES" 'BEGIN { print x / n }')" \
        "$(awk -v x="$restB" -v n="$ENTRIES" 'BEGIN { print x / n }')"
    read -r _ a b < "$WORK/total"
    printf '  %-20s %12.2f %12.2f\n' "total" \
        "$(awk -v x="$a" -v n="$ENTRIES" 'BEGIN { print x / n }')" \
        "$(awk -v x="$b" -v n="$ENTRIES" 'BEGIN { print x / n }')"
}
table pack "$WORK/strace.0" "$WORK/strace.1"
table unpack "$WORK/strace.2" "$WORK/strace.3"

# Times: RUNS rounds of the four commands in turn, so that a busy moment of the machine falls
# on all of them alike. CPU is user plus system time, child processes included.
for _ in $(seq "$RUNS"); do
    for c in 0 1 2 3; do invoke "$c" /usr/bin/time -f "%e %U %S" -a -o "$WORK/time.$c"; done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "whole process, median of $RUNS runs (load now $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  %-16s %8s %8s %8s %8s   %s\n' "command" "wall s" "CPU s" "user s" "sys s" "CPU us/entry"
for c in 0 1 2 3; do
    wall=$(awk '{ print $1 }' "$WORK/time.$c" | median)
    cpu=$(awk '{ print $2 + $3 }' "$WORK/time.$c" | median)
    user=$(awk '{ print $2 }' "$WORK/time.$c" | median)
    sys=$(awk '{ print $3 }' "$WORK/time.$c" | median)
    printf '  %-16s %8.2f %8.2f %8.2f %8.2f   %8.1f\n' "${LABELS[$c]}" "$wall" "$cpu" "$user" "$sys" \
        "$(awk -v c="$cpu" -v n="$ENTRIES" 'BEGIN { print c * 1e6 / n }')"
done
printf '  archives: tovcomp %s bytes, tar %s bytes\n' \
    "$(stat -c %s "$WORK/tovcomp.tar.bz2")" "$(stat -c %s "$WORK/tar.tar.bz2")"
echo "total: ${SECONDS} s"
