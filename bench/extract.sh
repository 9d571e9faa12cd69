#!/usr/bin/env bash
# -x of a whole CD: a genisoimage disc of one large file and FILES small
# ones, wrapped into raw Mode 2 Form 1 sectors, extracted into a fresh
# folder; beside it the floor, dd copying the image once (a read and a
# write of every byte). Medians of 5, and the peak memory of a run.
# Usage: bench/extract.sh [MiB] [files]   (default 600 MiB and 2000 files)
set -euo pipefail
mib=${1:-600}
files=${2:-2000}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup extract

mkdir -p disc/DATA
head -c $((mib << 20)) /dev/urandom > disc/DATA/MOVIE.BIN
python3 - "$files" <<'PY'
import os, sys
for i in range(int(sys.argv[1])):
    folder = os.path.join("disc", "D%02d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "F%04d.BIN" % i), "wb") as f:
        f.write(bytes((j * 7 + i) & 0xFF for j in range(100 + (i * 37) % 1900)))
PY
genisoimage -quiet -o disc.iso disc
"$bench/raw_image.py" disc.iso disc.bin
rm -rf disc disc.iso
printf 'disc: %d MiB, %d files\n' $(($(stat -c %s disc.bin) >> 20)) $((files + 1))

timed() {
    local t0 t1
    rm -rf out out.dd
    t0=$(now)
    "$@" >/dev/null 2>&1 </dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}
extract() { "$tool" -i disc.bin -x out; }
copy() { dd if=disc.bin of=out.dd bs=128K status=none; }
extract >/dev/null; copy  # warm the page cache
t_tool=$(for ((i = 0; i < 5; i++)); do timed extract; done | median)
t_floor=$(for ((i = 0; i < 5; i++)); do timed copy; done | median)
printf -- '-x of the whole disc: %.3f s; dd of the image: %.3f s; ratio %.2f\n' \
    "$t_tool" "$t_floor" "$(echo "$t_tool / $t_floor" | bc -l)"
rm -rf out
rss=$(/usr/bin/time -v "$tool" -i disc.bin -x out 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
printf 'peak RSS of -x: %d KiB\n' "$rss"
