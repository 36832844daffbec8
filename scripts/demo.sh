#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up, builds and runs the main job: packs a real tree with tovcomp, lists the archive,
# unpacks it and checks the copy against the original (links as links, modes and times too),
# with sizes and times.
#
# Environment: TOV_BUILD_DIR (default build), DEMO_TREE (default /usr/share/doc: thousands of
# files, symbolic links among them), TOVCOMP (a tovcomp already built: no setup, no build).
set -euo pipefail
# Names are bytes to every text tool here, whatever they spell.
export LC_ALL=C
cd "$(dirname "$0")/.."
if [ -z "${TOVCOMP:-}" ]; then
    bash scripts/setup.sh
    bash scripts/build.sh
    TOVCOMP=${TOV_BUILD_DIR:-build}/bin/tovcomp
fi
TREE=${DEMO_TREE:-/usr/share/doc}
WORK=$(mktemp -d /tmp/tovcomp-demo.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
ARCHIVE=$WORK/doc.tar.bz2

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }
mib() { awk -v n="$1" 'BEGIN { printf "%.1f MiB", n / 1048576 }'; }
count() { grep -c "$1" "$2" || true; }

# The tree below $1 as tovcomp packs it, links not followed: per path its type, mode and
# modification time (whole seconds, as tar keeps them), a link's target, a file's checksum.
# Paths listed in the file $2 are left out.
manifest() {
    {
        (cd "$1" && find . -mindepth 1 \( -type l -printf '%P\tlink %T@ -> %l\n' \
            -o -printf '%P\t%y %m %T@\n' \))
        (cd "$1" && find . -mindepth 1 -type f -printf '%P\0' | xargs -0r sha256sum) |
            sed 's/^\([0-9a-f]*\)  \(.*\)$/\2\tsha256 \1/'
    } | awk -F '\t' -v leave="$2" \
        'BEGIN { while ((getline path < leave) > 0) out[path] } !($1 in out)' |
        sed -E 's/ ([0-9]+)\.[0-9]+/ \1/' | sort
}

echo "== $("$TOVCOMP" --version), tree $TREE"
(cd "$TREE" && find . -mindepth 1 -printf '%y\n') > "$WORK/types"
FILES=$(count '^f' "$WORK/types")
DIRS=$(count '^d' "$WORK/types")
LINKS=$(count '^l' "$WORK/types")
BYTES=$(find "$TREE" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "   $FILES files, $DIRS directories, $LINKS symbolic links (stored as links), $(mib "$BYTES")"

# The progress line shows while standard error is a terminal. What cannot be packed is named
# there, and makes the status 1 with the archive complete but for it.
echo "== pack: tovcomp pack -r doc -o $ARCHIVE $TREE"
start=$(now)
status=0
"$TOVCOMP" pack -r doc -o "$ARCHIVE" "$TREE" || status=$?
if [ "$status" -ne 0 ] && { [ "$status" -ne 1 ] || [ ! -s "$ARCHIVE" ]; }; then
    exit "$status"
fi
SIZE=$(stat -c %s "$ARCHIVE")
echo "   $(since "$start"), archive $(mib "$SIZE")" \
    "($(awk -v a="$SIZE" -v b="$BYTES" 'BEGIN { printf "%.1f", b ? 100 * a / b : 0 }')% of the input)"

echo "== list: tovcomp list -l $ARCHIVE"
start=$(now)
"$TOVCOMP" list -l "$ARCHIVE" > "$WORK/list"
ENTRIES=$(wc -l < "$WORK/list")
echo "   $(since "$start"), $ENTRIES entries (the root doc/ included), the first ones:"
head -n 6 "$WORK/list" | sed 's/^/     /'

# What pack left out: on disk, not in the archive.
"$TOVCOMP" list "$ARCHIVE" | sed -e "s|^doc/||" -e 's|/$||' | grep -vx doc |
    sort > "$WORK/archived" || true
(cd "$TREE" && find . -mindepth 1 -printf '%P\n') | sort > "$WORK/on-disk"
comm -23 "$WORK/on-disk" "$WORK/archived" > "$WORK/skipped"
SKIPPED=$(wc -l < "$WORK/skipped")
KEPT=$(($(wc -l < "$WORK/on-disk") - SKIPPED))
if [ "$SKIPPED" -gt 0 ]; then
    echo "   $SKIPPED entries on disk are not in the archive (tovcomp said why above):"
    head -n 10 "$WORK/skipped" | cat -v | sed 's/^/     /'
fi
if [ "$ENTRIES" -ne $((KEPT + 1)) ]; then
    echo "   expected $((KEPT + 1)) entries"
    exit 1
fi

# -p: modes exactly as packed, whatever the umask, so that they compare.
echo "== unpack: tovcomp unpack -p -C $WORK/copy $ARCHIVE"
start=$(now)
"$TOVCOMP" unpack -p -C "$WORK/copy" "$ARCHIVE"
echo "   $(since "$start")"

echo "== compare the copy with the original (names, types, links, contents, modes and times)"
manifest "$TREE" "$WORK/skipped" > "$WORK/original.manifest"
manifest "$WORK/copy/doc" /dev/null > "$WORK/copy.manifest"
if diff "$WORK/original.manifest" "$WORK/copy.manifest" > "$WORK/differences"; then
    echo "   identical: $KEPT entries, $LINKS symbolic links among" \
        "them$([ "$SKIPPED" -eq 0 ] || echo "; $SKIPPED left out")"
else
    echo "   DIFFERENT:"
    head -n 20 "$WORK/differences"
    exit 1
fi
