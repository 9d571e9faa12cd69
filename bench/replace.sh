#!/usr/bin/env bash
# Replacements in the image, side by side with what bounds them:
# - 1 MiB into a 650 MiB file against 1 MiB into a 1 MiB file: a small
#   replacement should cost what it writes, not what the old file weighs;
# - a 650 MiB replacement with every byte changed, and the same with three
#   bytes changed, against its I/O floor: cat of the image and the new file,
#   and writing as many bytes as the patch holds;
# - -R of a folder of the whole disc (the 650 MiB file the same, the small
#   one changed) against reading the image and the folder's files.
# Makes two genisoimage discs in /dev/shm (a 650 MiB /TARGET.BIN and a
# 1 MiB one), wraps them into raw Mode 2 Form 1 sectors with valid EDC and
# ECC, and prints the medians of runs in pairs and of their ratios.
# Usage: bench/replace.sh [runs]   (default 5; needs about 3.5 GiB in /dev/shm)
set -euo pipefail
runs=${1:-5}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup replace raw_image
raw_image=$root/build-bench/tests/raw_image


# disc NAME TARGET_MIB: NAME.bin with /TARGET.BIN of random bytes and a small /README.TXT.
disc() {
    mkdir -p "$1"
    head -c $(($2 * 1024 * 1024)) /dev/urandom > "$1/TARGET.BIN"
    printf 'a small file\n' > "$1/README.TXT"
    genisoimage -quiet -o "$1.iso" "$1"
    "$raw_image" "$1.iso" "$1.bin"
    rm "$1.iso"
}
disc large 650
disc small 1
head -c $((1024 * 1024)) /dev/urandom > new1.bin
head -c $((650 * 1024 * 1024)) /dev/urandom > every.bin
# The same 650 MiB with three bytes changed: three sectors to rebuild.
cp large/TARGET.BIN few.bin
printf 'abc' | dd of=few.bin bs=1 seek=$((300 * 1024 * 1024)) conv=notrunc status=none
rm -rf small
printf 'a changed file\n' > large/README.TXT  # -R of the disc's own files but this one

# The median time of a command, each run started without an old patch.
timed() {
    local t0 t1
    rm -f out.ppf
    t0=$(now)
    "$@" >/dev/null </dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}
replace() { "$tool" -i "$1" -d bench -r "/TARGET.BIN=$2" out.ppf; }
ratio() { echo "$1 / $2" | bc -l; }
# floor PATCH_BYTES NEW: cat of the image and the new file, and writing as
# many bytes as the patch holds.
floor() {
    cat large.bin "$2" > /dev/null
    head -c "$1" /dev/zero > floor.out
    rm floor.out
}
read_all() { cat large.bin large/TARGET.BIN large/README.TXT > /dev/null; }
replace_tree() { "$tool" -i large.bin -d bench -R large out.ppf; }

# side_by_side "A" "B": runs of the commands A and B in pairs, the order
# swapped from pair to pair, as the machine's load comes and goes; sets t_a
# and t_b to their median times and r to the median of each pair's A / B.
side_by_side() {
    local i ta tb times_a=() times_b=() ratios=()
    for ((i = 0; i < runs; i++)); do
        # shellcheck disable=SC2086  # each is a command and its words
        if ((i % 2 == 0)); then ta=$(timed $1); tb=$(timed $2); else tb=$(timed $2); ta=$(timed $1); fi
        times_a+=("$ta")
        times_b+=("$tb")
        ratios+=("$(ratio "$ta" "$tb")")
    done
    t_a=$(printf '%s\n' "${times_a[@]}" | median)
    t_b=$(printf '%s\n' "${times_b[@]}" | median)
    r=$(printf '%s\n' "${ratios[@]}" | median)
}

replace small.bin new1.bin >/dev/null; replace large.bin new1.bin >/dev/null  # warm the page cache
side_by_side "replace large.bin new1.bin" "replace small.bin new1.bin"
printf '1 MiB into a 1 MiB file: %.4f s; into a 650 MiB file: %.4f s; ratio %.2f (medians of %d pairs)\n' \
    "$t_b" "$t_a" "$r" "$runs"

for new in every few; do
    replace large.bin $new.bin >/dev/null
    bytes=$(stat -c %s out.ppf)
    side_by_side "replace large.bin $new.bin" "floor $bytes $new.bin"
    printf '650 MiB replacement, %s: %.3f s; I/O floor %.3f s (patch of %d MiB); ratio %.2f\n' \
        "$([ $new = every ] && echo 'every byte changed' || echo 'three bytes changed')" \
        "$t_a" "$t_b" $((bytes >> 20)) "$r"
done

replace_tree >/dev/null
side_by_side replace_tree read_all
printf -- '-R of the whole disc: %.3f s; reading the image and the files %.3f s; ratio %.2f\n' "$t_a" "$t_b" "$r"
