#!/usr/bin/env bash
# Speed and memory of a patch build, against dd copying the same file through
# user space (the floor for anything that reads and rewrites every byte).
# Runs in a memory-backed folder so the disk's noise stays out.
# Usage: bench/run.sh [pairs]   (default 7 pairs; needs about 3 GiB in /dev/shm)
set -euo pipefail
pairs=${1:-7}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup run
head -c $((700 * 1024 * 1024)) /dev/urandom > src700.bin
head -c $((10 * 1024 * 1024)) /dev/urandom > src10.bin

run_tool() { printf 'bench\n0\n' | setsid -w "$tool" "$1" out.ppf >/dev/null; }
run_dd() { dd if="$1" of=out.dd bs=128K status=none; }
# Each run starts with no output file, so neither pays for freeing the other's.
elapsed() { local t0 t1; rm -f out.ppf out.dd; t0=$(now); "$@"; t1=$(now); echo "$t1 - $t0" | bc -l; }

run_tool src700.bin; run_dd src700.bin  # warm the page cache
ratios=()
for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
        t_tool=$(elapsed run_tool src700.bin); t_dd=$(elapsed run_dd src700.bin)
    else
        t_dd=$(elapsed run_dd src700.bin); t_tool=$(elapsed run_tool src700.bin)
    fi
    ratio=$(echo "$t_tool / $t_dd" | bc -l)
    ratios+=("$ratio")
    printf 'pair %d: discgraft %.3f s, dd %.3f s, ratio %.3f\n' "$i" "$t_tool" "$t_dd" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | median)
printf 'median ratio (discgraft / dd, 700 MiB, %d pairs): %.3f\n' "$pairs" "$median"

for size in 10 700; do
    rss=$(printf 'bench\n0\n' | setsid -w /usr/bin/time -v "$tool" "src$size.bin" out.ppf 2>&1 >/dev/null |
          awk -F': ' '/Maximum resident set size/ {print $2}')
    printf 'peak RSS, %d MiB source: %d KiB\n' "$size" "$rss"
done
