#!/usr/bin/env bash
# Listing a hostile tree: a ~705 MiB raw image whose 100 directories each
# claim 4 GiB of data, against the same image with honest sizes and against
# plain reads of the image: cat, and dd a sector a read, as the tree walk
# reads. The tree reader reads each sector at most once, so the hostile
# listing should cost about one read of the image more than the honest one.
# Makes a genisoimage disc in /dev/shm with one large file and the 100
# directories, sets their records' data lengths to 0xFFFFFFFF, wraps it
# into raw Mode 2 Form 1 sectors with the tests' raw_image tool, and times
# discgraft -i image.bin -l.
# Usage: bench/hostile_tree.sh [runs]   (default 5; needs about 1.4 GiB in /dev/shm)
set -euo pipefail
runs=${1:-5}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup hostile raw_image
raw_image=$root/build-bench/tests/raw_image


# disc ISO: a disc of one large file of zeros (the walk finds no records
# in it) and 100 directories of one small file each.
disc() {
    mkdir -p disc
    head -c $((613 * 1024 * 1024)) /dev/zero > disc/LARGE.BIN
    for ((d = 0; d < 100; d++)); do
        mkdir "disc/DIR$d"
        printf 'file %d\n' "$d" > "disc/DIR$d/FILE.TXT"
    done
    genisoimage -quiet -o "$1" disc
    rm -rf disc
}

disc honest.iso
"$raw_image" honest.iso honest.bin
rm honest.iso
disc disc.iso

# Every directory record of the root but "." and ".." claims 0xFFFFFFFF bytes:
# 2^21 sectors, 4 GiB.
python3 - disc.iso <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as iso:
    iso.seek(16 * 2048 + 156)
    root = iso.read(34)
    lba, size = struct.unpack_from("<I", root, 2)[0], struct.unpack_from("<I", root, 10)[0]
    iso.seek(lba * 2048)
    data = bytearray(iso.read(size))
    at, claimed = 0, 0
    while at < len(data):
        length = data[at]
        if length == 0:
            at = (at // 2048 + 1) * 2048
            continue
        name_len = data[at + 32]
        dot = name_len == 1 and data[at + 33] <= 1
        if data[at + 25] & 0x02 and not dot:
            data[at + 10:at + 18] = struct.pack("<I", 0xFFFFFFFF) + struct.pack(">I", 0xFFFFFFFF)
            claimed += 1
        at += length
    assert claimed == 100, claimed
    iso.seek(lba * 2048)
    iso.write(data)
PY
"$raw_image" disc.iso hostile.bin
rm disc.iso

timed() {
    local t0 t1
    t0=$(now)
    "$@" >/dev/null </dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}
median_of() { for ((i = 0; i < runs; i++)); do timed "$@"; done | median; }

size=$(stat -c %s hostile.bin)
"$tool" -i hostile.bin -l | grep -c FILE.TXT > listed  # warm the page cache; the files are all there
cat honest.bin > /dev/null
t_hostile=$(median_of "$tool" -i hostile.bin -l)
t_honest=$(median_of "$tool" -i honest.bin -l)
t_cat=$(median_of cat hostile.bin)
t_dd=$(median_of dd if=hostile.bin of=/dev/null bs=2352 status=none)
printf 'image: %d bytes (%.0f MiB), 100 directories claiming 4 GiB each; %d files listed\n' \
    "$size" "$(echo "$size / 1048576" | bc -l)" "$(cat listed)"
printf 'discgraft -i hostile.bin -l: %.3f s (median of %d)\n' "$t_hostile" "$runs"
printf 'discgraft -i honest.bin -l:  %.3f s\n' "$t_honest"
printf 'cat hostile.bin > /dev/null: %.3f s\n' "$t_cat"
printf 'dd bs=2352 (a read a sector): %.3f s\n' "$t_dd"
printf 'hostile - honest listing: %.3f s, %.2f reads of the image a sector a read\n' \
    "$(echo "$t_hostile - $t_honest" | bc -l)" "$(echo "($t_hostile - $t_honest) / $t_dd" | bc -l)"
printf 'hostile listing / cat: %.2f\n' "$(echo "$t_hostile / $t_cat" | bc -l)"
