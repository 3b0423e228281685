#!/usr/bin/env bash
# What extracting the tiles of many images costs, one run at a time and
# several at once, beside dd extracting the same bytes
# (dd with the blocks that bench/lib.sh works out) driven the same way, all measured
# in the same run: the default static build and the packaged, dynamically
# linked one. The images are copies of the sample on a tmpfs, so that the
# disk plays no part; xargs starts the runs, one process per image. Each
# command runs ROUNDS times (hyperfine, the order alternating), and every
# tile it wrote is checked against the sample's. A benchmark, not a test: it
# prints figures and ratios and judges nothing.
#
#   bash bench/many-images.sh                 # IMAGES=2000 ROUNDS=5 JOBS=nproc
#   IMAGES=5000 JOBS=8 bash bench/many-images.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh

images=${IMAGES:-2000}
rounds=${ROUNDS:-5}
jobs=${JOBS:-$(nproc)}
needs hyperfine xargs
build_measured_builds

# A tmpfs of its own where /dev/shm is one, else the usual temporary directory.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/many-images.XXXXXX)
else
    scratch=$(mktemp -d)
    echo "no tmpfs at /dev/shm: the images are in $scratch"
fi
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/images"
for ((i = 0; i < images; i++)); do echo "$scratch/images/$i"; done >"$scratch/list"
xargs -I{} cp examples/sample.fw {}.fw <"$scratch/list"

names=("extract-tile, static (default)" "extract-tile, dynamic (package)" "dd")
tools=("$PWD/build/release/extract-tile {}.fw {}.tile"
    "$PWD/build/dynamic/extract-tile {}.fw {}.tile"
    "dd if={}.fw of={}.tile $dd_extracts status=none")
# Three ways to drive the runs: one at a time; one xargs running JOBS at a
# time; and JOBS xargs at once, each over its share of the images, one at a
# time. A single xargs waits for each process it starts to reach its exec
# before it starts the next, so its pace is bounded by how fast one process
# can start others; several starters are not.
split -n "r/$jobs" "$scratch/list" "$scratch/share."
drivers=("one at a time" "xargs -P $jobs" "$jobs xargs at once")
commands=()
labels=()
for driver in "${!drivers[@]}"; do
    for i in "${!tools[@]}"; do
        case $driver in
            0) command="xargs -I{} ${tools[$i]} <$scratch/list >/dev/null" ;;
            1) command="xargs -P $jobs -I{} ${tools[$i]} <$scratch/list >/dev/null" ;;
            2) command="for share in $scratch/share.*; do xargs -I{} ${tools[$i]} <\$share >/dev/null & done; wait" ;;
        esac
        commands+=("$command")
        labels+=("${names[$i]}|${drivers[$driver]}")
    done
done

# Every tile of a command's run must be the sample's tile: one digest for all.
check_tiles() {
    local digests
    digests=$(sed 's/$/.tile/' "$scratch/list" | xargs sha256sum | cut -d' ' -f1 | sort -u)
    [ "$digests" = "$(sha256sum <"$sample_tile" | cut -d' ' -f1)" ] ||
        { echo "$1: the tiles differ from the sample's" >&2; exit 1; }
}
for i in "${!commands[@]}"; do
    sed 's/$/.tile/' "$scratch/list" | xargs rm -f
    sh -c "${commands[$i]}"
    check_tiles "${labels[$i]}"
done

hyperfine --warmup 1 --runs "$rounds" --style none --export-csv "$scratch/times.csv" "${commands[@]}" >/dev/null
# The median of each command's rounds, in seconds, in the order given; the
# commands themselves hold no comma.
mapfile -t medians < <(tail -n +2 "$scratch/times.csv" | cut -d, -f4)

printf '%-32s %-16s %11s %12s %10s %8s %12s\n' "$images images" "driven" "total (ms)" "per image" "images/s" "/ dd" "/ one by one"
for i in "${!commands[@]}"; do
    IFS='|' read -r name driver <<<"${labels[$i]}"
    tool=$((i % ${#tools[@]}))
    dd_index=$((i - tool + ${#tools[@]} - 1))
    awk -v name="$name" -v driver="$driver" -v t="${medians[$i]}" -v dd="${medians[$dd_index]}" \
        -v alone="${medians[$tool]}" -v n="$images" 'BEGIN {
        printf "%-32s %-16s %11.0f %9.1f µs %10.0f %8.2f %12.2f\n", name, driver, t * 1000, t * 1e6 / n, n / t, t / dd, alone / t
    }'
done
echo
echo "median of $rounds rounds each, on $(nproc) cores; / dd: time over dd's, driven the same way;"
echo "/ one by one: speed-up over the same tool run one at a time"
