#!/bin/sh
# Run by CTest: installs the build into a folder and builds read_document.c
# against that install as a downstream program would, once with pkg-config
# alone and once as a CMake project through find_package(shw3); runs both
# on the samples and compares what they print. Neither build sees the
# source tree's headers or the build tree's libraries.
#
#     check_installed.sh BUILD PREFIX LIBDIR CC CMAKE EXAMPLES SAMPLES [FLAGS]
set -eu
build=$1 prefix=$2 libdir=$3 cc=$4 cmake=$5 examples=$6 samples=$7 flags=${8:-}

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

# A CMake project.
"$cmake" -S "$examples/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" >"$prefix/consumer.log" 2>&1 || { cat "$prefix/consumer.log"; fail "the consumer does not configure"; }
"$cmake" --build "$prefix/consumer" >>"$prefix/consumer.log" 2>&1 || { cat "$prefix/consumer.log"; fail "the consumer does not build"; }
check_output deck "$prefix/consumer/read_document"
check_output plain "$prefix/consumer/read_document"
echo "check_installed: pkg-config and CMake consumers read deck.shw and plain.shw"
