#!/usr/bin/env bash
# Sets up, builds and runs the main job: packs a real tree with tovcomp, lists the archive,
# unpacks it and checks the copy against the original, with sizes and times.
#
# Environment: TOV_BUILD_DIR (default build), DEMO_TREE (default /usr/share/doc: thousands of
# files, symbolic links among them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

TOVCOMP=${TOV_BUILD_DIR:-build}/bin/tovcomp
TREE=${DEMO_TREE:-/usr/share/doc}
WORK=$(mktemp -d /tmp/tovcomp-demo.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
ARCHIVE=$WORK/doc.tar.bz2

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }
mib() { awk -v n="$1" 'BEGIN { printf "%.1f MiB", n / 1048576 }'; }

# find following symbolic links, as tovcomp does. It complains about broken links and links
# into a directory that contains them, and skips them, as tovcomp does too.
follow() { find -L "$@" 2>/dev/null || true; }

# The tree as tovcomp packs it: each directory, and each file with its checksum, by path.
manifest() {
    (cd "$1" && follow . -mindepth 1 \( -type d -printf 'directory %p\n' \
        -o -type f -exec sha256sum {} + \)) | LC_ALL=C sort -k2
}

echo "== $("$TOVCOMP" --version), tree $TREE"
manifest "$TREE" > "$WORK/original.manifest"
FILES=$(grep -vc '^directory ' "$WORK/original.manifest" || true)
DIRS=$(grep -c '^directory ' "$WORK/original.manifest" || true)
BYTES=$(follow "$TREE" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
BROKEN=$(follow "$TREE" -type l | wc -l)
echo "   $FILES files, $DIRS directories, $(mib "$BYTES"); $BROKEN broken symbolic links (skipped)"

# The progress line shows while standard error is a terminal.
echo "== pack: tovcomp pack -r doc -o $ARCHIVE $TREE"
start=$(now)
"$TOVCOMP" pack -r doc -o "$ARCHIVE" "$TREE"
SIZE=$(stat -c %s "$ARCHIVE")
echo "   $(since "$start"), archive $(mib "$SIZE")" \
    "($(awk -v a="$SIZE" -v b="$BYTES" 'BEGIN { printf "%.1f", b ? 100 * a / b : 0 }')% of the input)"

echo "== list: tovcomp list -l $ARCHIVE"
start=$(now)
"$TOVCOMP" list -l "$ARCHIVE" > "$WORK/list"
ENTRIES=$(wc -l < "$WORK/list")
echo "   $(since "$start"), $ENTRIES entries (the root doc/ included), the first ones:"
head -n 6 "$WORK/list" | sed 's/^/     /'
if [ "$ENTRIES" -ne $((FILES + DIRS + 1)) ]; then
    echo "   expected $((FILES + DIRS + 1)) entries"
    exit 1
fi

echo "== unpack: tovcomp unpack -C $WORK/copy $ARCHIVE"
start=$(now)
"$TOVCOMP" unpack -C "$WORK/copy" "$ARCHIVE"
echo "   $(since "$start")"

echo "== compare the copy with the original (names, types and contents)"
manifest "$WORK/copy/doc" > "$WORK/copy.manifest"
if diff "$WORK/original.manifest" "$WORK/copy.manifest" > "$WORK/differences"; then
    echo "   identical: $FILES files and $DIRS directories"
else
    echo "   DIFFERENT:"
    head -n 20 "$WORK/differences"
    exit 1
fi
