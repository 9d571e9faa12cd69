#!/usr/bin/env bash
# A disc of FILES files (default 1,000,000) in folders of 1,000, beside one
# of a tenth as many: the time and peak resident memory of listing it (-l),
# patching one file of its last folder (-r), and matching a folder of all its
# files with one changed (-R), so the memory is seen to grow with the tree.
# Every thousandth file holds a few bytes and the others are empty, so the
# discs stay small; genisoimage makes them in /dev/shm, wrapped into raw
# Mode 2 Form 1 sectors.
# Usage: bench/million_files.sh [files]   (default 1000000; needs about 1 GiB
# in /dev/shm and as many free inodes as files)
set -euo pipefail
files=${1:-1000000}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup million raw_image
raw_image=$root/build-bench/tests/raw_image

# disc NAME COUNT: the folder NAME of COUNT files, and NAME.bin made from it.
disc() {
    python3 - "$1" "$2" <<'PY'
import os, sys
name, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = "%s/D%04d" % (name, i // 1000)
    if i % 1000 == 0:
        os.makedirs(folder)
    with open("%s/F%07d.BIN" % (folder, i), "wb") as f:
        if i % 1000 == 0:
            f.write(b"file %d\n" % i)
PY
    genisoimage -quiet -o "$1.iso" "$1"
    "$raw_image" "$1.iso" "$1.bin"
    rm "$1.iso"
}

# LABEL COMMAND...: the run's wall time and peak resident memory.
measure() {
    local label=$1
    shift
    rm -f out.ppf
    /usr/bin/time -v "$@" >out.txt 2>time.txt </dev/null || { cat out.txt time.txt; exit 1; }
    awk -F': ' -v label="$label" '
        /Elapsed \(wall clock\)/ {t = $2}
        /Maximum resident set size/ {rss = $2}
        END {printf "%s: %s, peak RSS %.1f MiB\n", label, t, rss / 1024}' time.txt
}

printf 'new bytes\n' > new.bin
for count in $((files / 10)) "$files"; do
    name=disc$count
    disc "$name" "$count"
    last=$(printf '/D%04d/F%07d.BIN' $(((count - 1) / 1000)) $(((count - 1) / 1000 * 1000)))
    printf '%d files, image of %d MiB\n' "$count" $(($(stat -c %s "$name.bin") >> 20))
    measure "  -l" "$tool" -i "$name.bin" -l
    [ "$(grep -c '\.BIN;1$' out.txt)" -eq "$count" ] || { echo "not every file listed"; exit 1; }
    measure "  -r $last" "$tool" -i "$name.bin" -d bench -r "$last=new.bin" out.ppf
    printf 'changed\n' > "$name$last"
    measure "  -R of all its files, one changed" "$tool" -i "$name.bin" -d bench -R "$name" out.ppf
    grep '^Folder' out.txt | sed 's/^/  /'
    rm -rf "$name" "$name.bin"
done
