#!/usr/bin/env bash
# The refusal of a path that isn't on the disc, which names the closest file:
# a genisoimage disc (ISO level 4, deep) of FILES files whose paths are 814
# characters long, four folders of 190 characters deep, and three wanted paths:
# one typo near the start of the last file's path, a path of the same length
# with nothing in common, and a short one. Prints the median time of each.
# Usage: bench/closest_path.sh [files] [runs]   (default 5000 files, 5 runs)
set -euo pipefail
files=${1:-5000}
runs=${2:-5}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup closest

last=$(python3 - "$files" <<'PY'
import os, sys
files = int(sys.argv[1])
folder = "disc/" + "/".join("D%d" % k + "X" * 188 for k in range(4))
os.makedirs(folder)
stem = 814 - (len(folder) - len("disc")) - 1 - len(".BIN") - 6
for i in range(files):
    path = "%s/F%05d%s.BIN" % (folder, i, "Y" * stem)
    with open(path, "wb") as f:
        f.write(b"%d" % i)
print(path[len("disc"):])
PY
)
genisoimage -quiet -iso-level 4 -D -o tree.iso disc
"$bench/raw_image.py" tree.iso tree.bin
rm -rf tree.iso disc
printf 'disc of %d files, paths of %d characters: %d MiB\n' "$files" ${#last} $(($(stat -c %s tree.bin) >> 20))

# LABEL PATH: the median time of a refusal of PATH, and the file it names.
measure() {
    local times=() t0 t1 i
    for ((i = 0; i < runs; i++)); do
        t0=$(now)
        "$tool" -i tree.bin -d bench -r "$2=/dev/null" out.ppf >refusal.txt 2>&1 </dev/null || true
        t1=$(now)
        times+=("$(echo "$t1 - $t0" | bc -l)")
    done
    grep -q 'the closest is' refusal.txt || { cat refusal.txt; exit 1; }
    printf '%s: median %.3f s of %d runs (named %s)\n' "$1" \
        "$(printf '%s\n' "${times[@]}" | median)" "$runs" \
        "$(sed -n 's/.*the closest is .*\/\(F[0-9]*\).* (-l.*/\1/p' refusal.txt)"
}
measure "typo near the start" "/Q${last:2}"
measure "nothing in common" "/$(printf 'Z%.0s' $(seq 813))"
measure "short path" "/NOPE/X.BIN"
