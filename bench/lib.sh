# Sourced by the benchmarks, from the top of the source tree: what they share.
#
#   needs TOOL...                      exits with a hint when any is missing
#   build_measured_builds              the release (static) and dynamic presets
#   instructions ENVIRONMENT COMMAND...
#                                      the user-space instructions of one run
#   ratio A B                          A / B, to two places
#   dd_extracts                        dd's operands that copy the tile alone
#   sample_tile                        the sample image's tile, as a file

source examples/layout.sh
sample_tile=examples/sample.tile

# dd copies the tile in the largest blocks that both its offset and its
# width divide into.
gcd() { local a=$1 b=$2; while ((b)); do set -- "$b" $((a % b)); a=$1 b=$2; done; echo "$a"; }
dd_block=$(gcd "$tile_offset" "$tile_width")
dd_extracts="bs=$dd_block skip=$((tile_offset / dd_block)) count=$((tile_width / dd_block))"

needs() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "needs $tool: bash scripts/install-deps.sh bench" >&2; exit 1; }
    done
}

build_measured_builds() {
    local preset
    for preset in release dynamic; do
        cmake --workflow --preset "$preset" >/dev/null
    done
}

# Counts under callgrind, which counts the same for the same binary, input
# and environment whatever else the machine is doing. ENVIRONMENT names an
# array holding the command's environment, such as fixed_environment below.
# glibc's start-up scans every environment variable (about 500 instructions
# each), so counts are comparable only in one fixed environment. Its locale
# is C, which loads no file, so that dd's count, which loads the locale it is
# given, does not depend on which locales the machine has.
fixed_environment=(env -i PATH=/usr/bin:/bin LC_ALL=C)

instructions() {
    local -n environment=$1
    shift
    "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
