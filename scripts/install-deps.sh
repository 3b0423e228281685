#!/usr/bin/env bash
# Installs the Debian packages that a task needs, only those that are
# missing, running apt-get update first when anything must be installed.
# As root it runs apt-get itself, otherwise through sudo. Every package list
# of the project is here, and only here. The lists hold for Debian 12 and 13
# alike; the one name that differs between them, that of clang's runtime, is
# taken from what dpkg or apt says the release's clang depends on.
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
# The sanitizers' and libFuzzer's runtime, libclang-rt-N-dev, is named after
# the version of clang itself: resolved below.
clang=("${test[@]}" clang clang-runtime)
# mmdebstrap makes the fresh Debian 13 root that CI runs the README in.
ci=("${test[@]}" "${package[@]}" "${cross[@]}" "${clang[@]}" "${bench[@]}" "${man[@]}" git clang-tidy clang-format
    cppcheck groff-base mmdebstrap)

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

as_root=()
((EUID == 0)) || as_root=(sudo)
updated=false
# What apt-get update says goes to standard error: clang_runtime's output is
# a package's name.
update() {
    if ! $updated; then
        "${as_root[@]}" apt-get update >&2
        updated=true
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# clang-N, as the clang package of this release depends on it: installed, or
# known to apt, whose lists a fresh system has yet to fetch.
clang_version() {
    { dpkg-query -W -f='${Depends}\n' clang 2>/dev/null || apt-cache depends clang 2>/dev/null || true; } |
        sed -n 's/.*\(clang-[0-9][0-9]*\).*/\1/p' | sed -n 1p
}

clang_runtime() {
    local version
    version=$(clang_version)
    if [ -z "$version" ]; then
        update
        version=$(clang_version)
    fi
    [ -n "$version" ] || { echo "$0: apt knows no clang package here" >&2; exit 1; }
    echo "libclang-rt-${version#clang-}-dev"
}

missing=()
for name in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    [ "$name" != clang-runtime ] || name=$(clang_runtime)
    installed "$name" || missing+=("$name")
done
((${#missing[@]})) || exit 0

if ((EUID != 0)) && ! command -v sudo >/dev/null; then
    echo "$0: needs root or sudo to install: ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
for name in "${missing[@]}"; do
    architecture=${name#*:}
    if [ "$architecture" != "$name" ] && ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
        "${as_root[@]}" dpkg --add-architecture "$architecture"
        updated=false
    fi
done
update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
