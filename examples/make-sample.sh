#!/usr/bin/env bash
# Makes the sample image and its tile, examples/sample.fw and
# examples/sample.tile: the header, a short description padded with NULs, a
# tile that cycles through all 256 byte values, and a line of trailing bytes
# that the tool ignores; the tile file holds the tile alone.
#
#   bash examples/make-sample.sh [DIR]    writes both into DIR (default examples/)
#   bash examples/make-sample.sh --check  makes them afresh and compares them
#                                         with the checked-in ones
set -euo pipefail
examples=$(dirname "$0")
source "$examples/layout.sh"

if [ "${1:-}" = --check ]; then
    fresh=$(mktemp -d)
    trap 'rm -rf "$fresh"' EXIT
    bash "$0" "$fresh"
    cmp "$fresh/sample.fw" "$examples/sample.fw"
    cmp "$fresh/sample.tile" "$examples/sample.tile"
    echo "examples/sample.fw and examples/sample.tile are as this script makes them"
    exit
fi
output=${1:-$examples}
description='Sample board, tile rev 3'

byte_values=256
for ((b = 0; b < byte_values; b++)); do printf "\\$(printf '%03o' "$b")"; done >"$output/cycle"
{
    for ((i = 0; i < tile_width / byte_values; i++)); do cat "$output/cycle"; done
    head -c $((tile_width % byte_values)) "$output/cycle"
} >"$output/sample.tile"
rm "$output/cycle"
{
    printf '%s%s' "$header" "$description"
    head -c $((description_width - ${#description})) /dev/zero
    cat "$output/sample.tile"
    printf 'trailing bytes that are not part of the tile\n'
} >"$output/sample.fw"
