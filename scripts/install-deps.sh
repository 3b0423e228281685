#!/usr/bin/env bash
# Installs the Debian packages that a task needs, only those that are
# missing, running apt-get update first when anything must be installed.
# As root it runs apt-get itself, otherwise through sudo. Every package list
# of the project is here, and only here.
#
#   bash scripts/install-deps.sh build     build the tool
#   bash scripts/install-deps.sh test      build it and run its tests
#   bash scripts/install-deps.sh package   build and check the Debian package
#   bash scripts/install-deps.sh man       read the manual page with man
#   bash scripts/install-deps.sh bench     run the benchmarks in bench/
#   bash scripts/install-deps.sh clang     the clang, sanitize and fuzz presets
#   bash scripts/install-deps.sh cross     build, test and package for other
#                                          architectures (adds arm64 and armhf
#                                          to dpkg, for the boards' libc6)
#   bash scripts/install-deps.sh ci        everything .ci/run uses
#
# Several tasks may be named at once.
set -euo pipefail

build=(cmake ninja-build g++)
test=("${build[@]}" libgtest-dev locales strace make)
package=("${build[@]}" dpkg-dev file lintian devscripts git)
man=(man-db)
bench=("${build[@]}" valgrind hyperfine time)
# The boards' own libc6 tells dpkg-shlibdeps what their packages depend on.
cross=("${test[@]}" "${package[@]}" qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu
    libc6:arm64 libc6:armhf)
clang=("${test[@]}" clang libclang-rt-14-dev)
ci=("${test[@]}" "${package[@]}" "${cross[@]}" "${clang[@]}" "${bench[@]}" "${man[@]}" git clang-tidy clang-format
    cppcheck groff-base)

wanted=()
for task in "$@"; do
    case $task in
        build | test | package | man | bench | clang | cross | ci)
            declare -n list=$task
            wanted+=("${list[@]}")
            unset -n list
            ;;
        *)
            echo "usage: $0 build|test|package|man|bench|clang|cross|ci ..." >&2
            exit 2
            ;;
    esac
done
if ((${#wanted[@]} == 0)); then
    echo "usage: $0 build|test|package|man|bench|clang|cross|ci ..." >&2
    exit 2
fi

missing=()
for name in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || missing+=("$name")
done
((${#missing[@]})) || exit 0

as_root=()
if ((EUID != 0)); then
    command -v sudo >/dev/null || {
        echo "$0: needs root or sudo to install: ${missing[*]}" >&2
        exit 1
    }
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
for name in "${missing[@]}"; do
    architecture=${name#*:}
    if [ "$architecture" != "$name" ] && ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
        "${as_root[@]}" dpkg --add-architecture "$architecture"
    fi
done
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
