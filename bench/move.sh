#!/usr/bin/env bash
# A file that grows and moves: --move --relink of a 1 MiB file on a 700 MiB
# image whose 2 MiB boot executable holds its LBA and size, against a plain
# -r of the same file that fits in place. Makes the disc in /dev/shm with
# genisoimage and the tests' raw image tool, then times both and reads their
# peak memory.
# Usage: bench/move.sh [runs]   (default 5; needs about 1.5 GiB in /dev/shm)
set -euo pipefail
runs=${1:-5}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup move raw_image
raw_image=$root/build-bench/tests/raw_image
mkdir disc

# /A.BIN comes first, so FILL.BIN follows it and it can't grow in place.
head -c $((1024 * 1024)) /dev/urandom > disc/A.BIN
head -c $((690 * 1024 * 1024)) /dev/zero > disc/FILL.BIN
head -c $((2 * 1024 * 1024)) /dev/urandom > disc/SLUS_000.01
printf 'BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n' > disc/SYSTEM.CNF
genisoimage -quiet -o disc.iso disc
# The executable's table: A.BIN's LBA and size, then its MSF and sectors.
lba=$(isoinfo -l -i disc.iso | awk '/A.BIN;1/ {gsub(/\[/, ""); print $(NF-2)}')
python3 - "$lba" <<'PY'
import struct, sys
lba = int(sys.argv[1])
bcd = lambda v: ((v // 10) << 4) | (v % 10)
f = lba + 150
with open("disc/SLUS_000.01", "r+b") as exe:
    exe.seek(0x1000)
    exe.write(struct.pack("<II", lba, 1024 * 1024))
    exe.seek(0x1800)
    exe.write(bytes([bcd(f // 4500), bcd(f // 75 % 60), bcd(f % 75), 0]) + struct.pack("<I", 512))
PY
genisoimage -quiet -o disc.iso disc
head -c $((2048 * 2000)) /dev/zero >> disc.iso  # free room after the volume
"$raw_image" disc.iso disc.bin
rm -rf disc disc.iso
head -c $((1024 * 1024)) /dev/urandom > same_size.bin
head -c $((1024 * 1024 + 1)) /dev/urandom > larger.bin

timed() {
    local t0 t1
    rm -f out.ppf
    t0=$(now)
    "$tool" -i disc.bin -d bench "$@" out.ppf >/dev/null </dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}
peak() {
    rm -f out.ppf
    /usr/bin/time -v "$tool" -i disc.bin -d bench "$@" out.ppf 2>&1 >/dev/null </dev/null |
        awk -F': ' '/Maximum resident set size/ {print $2}'
}

timed -r /A.BIN=same_size.bin >/dev/null  # warm the page cache
plain=$(for ((i = 0; i < runs; i++)); do timed -r /A.BIN=same_size.bin; done | median)
moved=$(for ((i = 0; i < runs; i++)); do timed --move --relink -r /A.BIN=larger.bin; done | median)
printf 'plain -r of 1 MiB: %.4f s; --move --relink of 1 MiB + 1 byte: %.4f s; ratio %.2f\n' \
    "$plain" "$moved" "$(echo "$moved / $plain" | bc -l)"
printf 'peak RSS: plain %d KiB, --move --relink %d KiB\n' "$(peak -r /A.BIN=same_size.bin)" \
    "$(peak --move --relink -r /A.BIN=larger.bin)"
"$tool" -i disc.bin -d bench --move --relink -r /A.BIN=larger.bin out.ppf </dev/null | sed -n '/A.BIN/,$p'
