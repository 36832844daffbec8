#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Instructions per input byte, by stage, of our bzip2 coder and of libbz2, counted by callgrind
# on the same bytes at block size 9: encoding (first run-length pass with the CRC, sort, MTF
# with the second run-length pass, Huffman tables and codes, bit output) and decoding (Huffman
# with MTF, inverse transform, run-length undo with the CRC). Only the coder's work counts:
# reading the file and starting the program stay out (--toggle-collect). See bench/README.md.
#
#   bench/coder/stages.sh [build-dir]
#
# Environment: TREE (default /usr/include), SIZE (bytes of a plain tar of it, in name order;
# default 2000000), TOP (functions listed per run, default 8).
set -euo pipefail

BUILD_DIR=${1:-build}
BENCH=$BUILD_DIR/bin/tovcomp_coder_bench
TREE=${TREE:-/usr/include}
SIZE=${SIZE:-2000000}
TOP=${TOP:-8}

for tool in "$BENCH" valgrind callgrind_annotate tar; do
    command -v "$tool" >/dev/null || {
        echo "missing: $tool (scripts/setup.sh installs valgrind; build with -DTOV_BUILD_BENCH=ON)" >&2
        exit 1
    }
done

WORK=$(mktemp -d /tmp/tovcomp-coder-stages.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
tar --sort=name -cf - -C "$(dirname "$TREE")" "$(basename "$TREE")" 2>/dev/null \
    | head -c "$SIZE" > "$WORK/input" || true
SIZE=$(stat -c %s "$WORK/input")
"$BENCH" encode libbz2 -9 "$WORK/input" "$WORK/input.bz2" 2>/dev/null
echo "input: the first $SIZE bytes of a plain tar of $TREE; block size 9"

# Stages by function name (and by library: everything in libdivsufsort sorts). Ours are named
# in tovcomp_bzip2encoder_p.cpp and tovcomp_bzip2decoder_p.cpp; libbz2 inlines a few of its
# own (handle_compress and copy_input_until_stop into BZ2_bzCompress, sendMTFValues with its
# bit writes into BZ2_compressBlock, unRLE_obuf_to_output_FAST into BZ2_bzDecompress), whose
# cost goes where they are inlined.
classify() { # <encode|decode>: "stage Ir" per line of callgrind_annotate's function list
    awk -v direction="$1" '
        function stage(name) {
            if (direction == "encode") {
                if (name ~ /BlockSplitter|runsCrc|crcStretch|updateCrc|blockCrc|add_pair_to_block|copy_input_until_stop|flush_RL|BZ2_bzCompress[^IE]|BZ2_bzCompress$|handle_compress|prepare_new_block/)
                    return "rle1+crc"
                if (name ~ /libdivsufsort|divsufsort|sortRotations|BZ2_blockSort|mainSort|fallbackSort|mainGtU|mainQSort3|mainSimpleSort|fallbackQSort3|fallbackSimpleSort/)
                    return "sort"
                if (name ~ /moveToFront|generateMTFValues/)
                    return "mtf+rle2"
                if (name ~ /makeCodeLengths|assignCodes|sendSymbols|chooseTables|BZ2_hbMakeCodeLengths|BZ2_hbAssignCodes|BZ2_compressBlock|sendMTFValues/)
                    return "huffman"
                if (name ~ /BitSink|BlockEncoder::encode|bsW|bsPutUInt32|bsPutUChar|bsFinishWrite|BZ2_bsInitWrite/)
                    return "bits"
                return "other"
            }
            if (name ~ /BZ2_decompress|BZ2_hbCreateDecodeTables/)
                return "huffman+mtf"
            if (name ~ /BZ2_indexIntoF/)
                return "inverse"
            if (name ~ /unRLE|BZ2_bzDecompress[^IE]|BZ2_bzDecompress$/)
                return "unrle+crc"
            if (name !~ /BZip2Coder/)
                return "other"
            if (name ~ /[Hh]uffman|[Ss]ymbol|[Mm]oveToFront|[Mm]tf|[Ss]elector|[Tt]able|Bit[A-Z][a-z]*::/)
                return "huffman+mtf"
            if (name ~ /[Ii]nverse|[Tt]ransform|[Ll]ink|[Bb]wt/)
                return "inverse"
            if (name ~ /[Rr]un|[Cc]rc|[Oo]utput|[Ee]mit/)
                return "unrle+crc"
            return "other"
        }
        $1 ~ /^[0-9,]+$/ && $0 !~ /PROGRAM TOTALS/ {
            ir = $1; gsub(/,/, "", ir)
            name = $0; sub(/^ *[0-9,]+ *\([ 0-9.]+%\) */, "", name); sub(/ \([0-9]+x\)/, "", name)
            print stage(name), ir, name
        }'
}

# run <encode|decode> <ours|libbz2>: one callgrind run, its stages per input byte.
run() {
    local direction=$1 coder=$2 input=$WORK/input out
    [ "$direction" = decode ] && input=$WORK/input.bz2
    out=$WORK/$direction-$coder.callgrind
    valgrind --tool=callgrind --callgrind-out-file="$out" "--toggle-collect=*${direction}<*" \
        "$BENCH" "$direction" "$coder" "$input" "$WORK/output" > /dev/null 2>&1 || {
        echo "$direction with $coder failed under callgrind" >&2
        return 1
    }
    callgrind_annotate --auto=no --threshold=100 "$out" 2>/dev/null | classify "$direction" > "$WORK/$direction-$coder.stages"
}

# table <direction> <stages...>: instructions per input byte, by stage, ours against libbz2.
table() {
    local direction=$1
    shift
    echo
    printf '%-8s %-8s' "$direction" coder
    for stage in "$@" other total; do printf ' %11s' "$stage"; done
    echo
    for coder in ours libbz2; do
        printf '%-8s %-8s' "" "$coder"
        awk -v size="$SIZE" -v stages="$* other" '
            { ir[$1] += $2; total += $2 }
            END {
                n = split(stages, s, " ")
                for (i = 1; i <= n; ++i) printf " %11.1f", ir[s[i]] / size
                printf " %11.1f\n", total / size
            }' "$WORK/$direction-$coder.stages"
    done
}

for direction in encode decode; do
    for coder in ours libbz2; do
        echo "callgrind: $direction with $coder..." >&2
        run "$direction" "$coder"
    done
done

echo "instructions per input byte (Ir / $SIZE):"
table encode rle1+crc sort mtf+rle2 huffman bits
table decode huffman+mtf inverse unrle+crc
echo
echo "libbz2 counts the bit writes of its Huffman stage there (inlined), and undoes the"
echo "transform and the runs in one loop (unrle+crc holds both)."
for direction in encode decode; do
    for coder in ours libbz2; do
        echo
        echo "$direction, $coder: the $TOP costliest functions (Ir per input byte, stage)"
        # The same function may come in several lines (contexts of the toggle): summed.
        awk '{ stage = $1; ir = $2; $1 = ""; $2 = ""; sub(/^ +/, "")
               if ($0 !~ /^\?\?\?:/) sub(/ \[.*\]$/, ""); sub(/^[^:]*:/, "")
               sum[stage " " $0] += ir }
             END { for (k in sum) print sum[k], k }' "$WORK/$direction-$coder.stages" \
            | sort -k1,1nr | head -n "$TOP" \
            | awk -v size="$SIZE" '{ ir = $1; stage = $2; $1 = ""; $2 = ""; sub(/^ +/, "")
                                     printf "  %8.1f  %-11s %s\n", ir / size, stage, substr($0, 1, 90) }'
    done
done
