#!/bin/sh
# Run by CTest: installs the build into a folder and builds read_document.c
# against that install as a downstream program would, once with pkg-config
# alone and once as a CMake project through find_package(shw3); runs both
# on the samples and compares what they print. Neither build sees the
# source tree's headers or the build tree's libraries. Given shw3view and
# what makes generated documents, it also checks that the pkg-config build's
# --json prints shw3view's line less "file" and --text its text, and each
# exits as shw3view does (0 whole, 3 in part, 1 failed), for every sample
# and 200 generated documents (some cut short, some with values libgsf reads
# only in part); and that --trace prints shw3view's trace of each sample
# and of a file the filter refuses.
#
#     check_installed.sh BUILD PREFIX LIBDIR CC CMAKE EXAMPLES SAMPLES FLAGS [SHW3VIEW SHW3MK PYTHON CORPUS_DIR]
set -eu
build=$1 prefix=$2 libdir=$3 cc=$4 cmake=$5 examples=$6 samples=$7 flags=${8:-}
shw3view=${9:-} shw3mk=${10:-} python=${11:-} corpus=${12:-}

fail() {
    echo "check_installed: $*" >&2
    exit 1
}

# Compares what a program prints for a sample with the expected text.
check_output() {
    sample=$1
    shift
    "$@" "$samples/$sample.shw" >"$prefix/$sample.out" || fail "$* $samples/$sample.shw failed"
    sed "s|<DOCUMENT>|$samples/$sample.shw|" "$examples/expected/$sample.txt" >"$prefix/$sample.expected"
    diff -u "$prefix/$sample.expected" "$prefix/$sample.out" || fail "$* printed other text for $sample.shw"
}

# Checks that read_document MODE DOCUMENT prints what shw3view MODE prints
# for it, byte for byte, and exits with the same code.
same_as_shw3view() {
    status=0
    LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/read_document" "$1" "$2" >"$prefix/c.out" 2>/dev/null || status=$?
    expected=0
    "$shw3view" "$1" "$2" >"$prefix/view.out" 2>/dev/null || expected=$?
    [ "$status" = "$expected" ] || fail "$2: read_document $1 exits with $status, shw3view with $expected"
    cmp -s "$prefix/view.out" "$prefix/c.out" || fail "$2: read_document $1 is not shw3view $1"
}

rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
unset SHW3_FILTER  # the library finds the filter it was installed with

# pkg-config alone.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
libs=$(pkg-config --libs shw3) || fail "pkg-config knows no shw3"
case "$libs" in *vs_shw3*) fail "pkg-config --libs shw3 links the filter: $libs" ;; esac
filter=$(pkg-config --variable=filter shw3)
[ -f "$filter" ] || fail "pkg-config's filter variable names no file: $filter"
# shellcheck disable=SC2046,SC2086 # the flags are words
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $flags -o "$prefix/read_document" "$examples/read_document.c" \
    $(pkg-config --cflags --libs shw3) || fail "read_document.c does not build with pkg-config's flags"
readelf -d "$prefix/read_document" | grep -q 'vs_shw3' && fail "read_document links the filter"
check_output deck env LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/read_document"
check_output plain env LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/read_document" --filter "$filter"

# The JSON and the exit code of each document, against shw3view's.
if [ -n "$shw3view" ]; then
    mkdir -p "$prefix/generated"
    PYTHONPATH="$corpus" "$python" -c '
import sys, shw3_corpus
folder, shw3mk = sys.argv[1], sys.argv[2]
paths = shw3_corpus.corpus(folder, 200, damaged_every=9, shw3mk=shw3mk)
# The same user-defined name twice: libgsf keeps one, so the file is read in part.
shw3_corpus.write([(folder + "/twice.shw", {"type": 1555, "notes": ["x"], "documentSummary": {"userDefined": [
    {"name": "twice", "value": 1}, {"name": "twice", "value": 2}]}})], shw3mk)
' "$prefix/generated" "$shw3mk" || fail "cannot make the generated documents"
    for document in "$samples"/*.shw "$prefix"/generated/*.shw; do
        status=0
        LD_LIBRARY_PATH="$prefix/$libdir" "$prefix/read_document" --json "$document" >"$prefix/c.json" 2>/dev/null || status=$?
        expected=0
        "$shw3view" --json "$document" >"$prefix/view.json" 2>/dev/null || expected=$?
        [ "$status" = "$expected" ] || fail "$document: read_document exits with $status, shw3view with $expected"
        "$python" -c '
import json, sys
line = json.loads(open(sys.argv[1], encoding="utf-8").read())
del line["file"]
want = json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n"
sys.exit(0 if open(sys.argv[2], encoding="utf-8").read() == want else 1)
' "$prefix/view.json" "$prefix/c.json" || fail "$document: read_document --json is not shw3view's line"
        echo "$status" >>"$prefix/statuses"
        # The notes' text, byte for byte, and the same exit code.
        same_as_shw3view --text "$document"
    done
    # The call trace of each sample, byte for byte, and of a compound file
    # the filter refuses (exit 1, its trace printed all the same).
    for document in "$samples"/*.shw "$examples/../tests/fixtures/office/documentProperties.doc"; do
        same_as_shw3view --trace "$document"
    done
    for status in 0 1 3; do
        grep -qx "$status" "$prefix/statuses" || fail "no document of the corpus exits with $status"
    done
fi

# A CMake project.
"$cmake" -S "$examples/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" >"$prefix/consumer.log" 2>&1 || { cat "$prefix/consumer.log"; fail "the consumer does not configure"; }
"$cmake" --build "$prefix/consumer" >>"$prefix/consumer.log" 2>&1 || { cat "$prefix/consumer.log"; fail "the consumer does not build"; }
check_output deck "$prefix/consumer/read_document"
check_output plain "$prefix/consumer/read_document"
echo "check_installed: pkg-config and CMake consumers read deck.shw and plain.shw"
