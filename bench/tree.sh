#!/usr/bin/env bash
# -R over a folder of many small files: the time and the peak memory of a
# patch that replaces all of them, and of one whose folder holds the disc's
# own files but one. Makes a genisoimage disc of FILES files in folders of
# 100 in /dev/shm and wraps it into raw Mode 2 Form 1 sectors.
# Last, -R of the disc's own files but one beside reading the image and
# those files once.
# Usage: bench/tree.sh [files]   (default 10000)
set -euo pipefail
files=${1:-10000}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup tree

# The disc's files, D00/F0000.BIN to D99/F9999.BIN with 100 to 1999 bytes
# each, and the same files with other bytes in changed/.
python3 - "$files" <<'PY'
import os, sys
files = int(sys.argv[1])
for tree, seed in (("disc", 1), ("changed", 2)):
    for i in range(files):
        folder = os.path.join(tree, "D%02d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        size = 100 + (i * 37) % 1900
        with open(os.path.join(folder, "F%04d.BIN" % i), "wb") as f:
            f.write(bytes((j * 7 + i + seed) & 0xFF for j in range(size)))
PY
genisoimage -quiet -o tree.iso disc
"$bench/raw_image.py" tree.iso tree.bin
rm tree.iso
cp -r disc same
printf 'one change' > same/D00/F0000.BIN
printf 'disc of %d files: %d MiB\n' "$files" $(($(stat -c %s tree.bin) >> 20))

# LABEL FOLDER: the run's time and peak resident memory.
measure() {
    rm -f out.ppf
    /usr/bin/time -v "$tool" -i tree.bin -d bench -R "$2" out.ppf >summary.txt 2>time.txt </dev/null
    awk -F': ' -v label="$1" '
        /Elapsed \(wall clock\)/ {t = $2}
        /Maximum resident set size/ {rss = $2}
        END {printf "%s: %s s, peak RSS %d KiB\n", label, t, rss}' time.txt
    grep '^Folder' summary.txt
}
measure "every file changed" changed
measure "one file changed" same

# -R of the folder of the whole disc against its floor: reading the image
# and every file of the folder once (cat), side by side, medians of 5.
timed() {
    local t0 t1
    rm -f out.ppf
    t0=$(now)
    "$@" >/dev/null 2>&1 </dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}
read_all() { cat tree.bin > /dev/null; find same -type f -exec cat {} + > /dev/null; }
replace_tree() { "$tool" -i tree.bin -d bench -R same out.ppf; }
read_all; replace_tree  # warm the page cache
t_tool=$(for ((i = 0; i < 5; i++)); do timed replace_tree; done | median)
t_floor=$(for ((i = 0; i < 5; i++)); do timed read_all; done | median)
printf -- '-R of the whole disc: %.3f s; reading the image and the files: %.3f s; ratio %.2f\n' \
    "$t_tool" "$t_floor" "$(echo "$t_tool / $t_floor" | bc -l)"
