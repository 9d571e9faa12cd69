# shellcheck shell=bash
# shellcheck disable=SC2034  # root, bench, tool and work are for the bench that sources this
# What the benches share, sourced by each: bench_setup NAME [TARGET...]
# builds discgraft in Release into build-bench (with the tests' TARGETs,
# such as raw_image, when named), and makes the bench's work folder in
# /dev/shm (BENCH_DIR to put it elsewhere), removed when the bench ends.
# It sets root, bench, tool and work, and leaves the shell in the work
# folder.

bench_setup() {
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    bench=$root/bench
    tool=$root/build-bench/discgraft
    work=${BENCH_DIR:-/dev/shm/discgraft-$1-bench}
    shift
    if [ $# -gt 0 ]; then
        cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DDISCGRAFT_TESTS=ON >/dev/null
        cmake --build "$root/build-bench" -j --target discgraft "$@" >/dev/null
    else
        cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DDISCGRAFT_TESTS=OFF >/dev/null
        cmake --build "$root/build-bench" -j >/dev/null
    fi
    rm -rf "$work"
    mkdir -p "$work"
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
}

now() { date +%s.%N; }

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
