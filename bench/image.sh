#!/usr/bin/env bash
# Patches from the image: cost against the image's size, EDC/ECC throughput
# and peak memory. Makes genisoimage discs in /dev/shm, wraps them into raw
# Mode 2 Form 1 sectors, and times discgraft -r on them.
# Usage: bench/image.sh [runs]   (default 5; needs about 2 GiB in /dev/shm)
set -euo pipefail
runs=${1:-5}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup image

# disc NAME FILL_MIB TARGET_MIB: NAME.bin with /FILL.BIN and /TARGET.BIN.
disc() {
    mkdir -p "$1"
    head -c $(($2 * 1024 * 1024)) /dev/zero > "$1/FILL.BIN"
    head -c $(($3 * 1024 * 1024)) /dev/urandom > "$1/TARGET.BIN"
    genisoimage -quiet -o "$1.iso" "$1"
    "$bench/raw_image.py" "$1.iso" "$1.bin"
    rm -rf "$1" "$1.iso"
}

disc small 8 1
disc large 690 1
disc hundred 1 100
head -c $((1024 * 1024)) /dev/urandom > new1.bin
head -c $((100 * 1024 * 1024)) /dev/urandom > new100.bin

timed() {
    local t0 t1
    rm -f out.ppf
    t0=$(now)
    "$tool" -i "$1" -d bench -r "/TARGET.BIN=$2" out.ppf >/dev/null </dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}

for image in small large; do
    timed "$image.bin" new1.bin >/dev/null  # warm the page cache
    for ((i = 0; i < runs; i++)); do timed "$image.bin" new1.bin; done | median > "t_$image"
done
printf '1 MiB into a 10 MiB image: %.4f s, into a 700 MiB image: %.4f s, ratio %.2f\n' \
    "$(cat t_small)" "$(cat t_large)" "$(echo "$(cat t_large) / $(cat t_small)" | bc -l)"

timed hundred.bin new100.bin >/dev/null
t=$(for ((i = 0; i < runs; i++)); do timed hundred.bin new100.bin; done | median)
printf '100 MiB replacement (51200 sectors rebuilt): %.3f s, %.0f sectors a second\n' "$t" "$(echo "51200 / $t" | bc -l)"

for image in small large; do
    rss=$(/usr/bin/time -v "$tool" -i "$image.bin" -d bench -r /TARGET.BIN=new1.bin out.ppf 2>&1 >/dev/null </dev/null |
          awk -F': ' '/Maximum resident set size/ {print $2}')
    printf 'peak RSS, 1 MiB into the %s image: %d KiB\n' "$image" "$rss"
done
rss=$(/usr/bin/time -v "$tool" -i hundred.bin -d bench -r /TARGET.BIN=new100.bin out.ppf 2>&1 >/dev/null </dev/null |
      awk -F': ' '/Maximum resident set size/ {print $2}')
printf 'peak RSS, 100 MiB replacement: %d KiB\n' "$rss"
rss=$(/usr/bin/time -v "$tool" -i large.bin -l 2>&1 >/dev/null </dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
printf 'peak RSS, listing the 700 MiB image: %d KiB\n' "$rss"
