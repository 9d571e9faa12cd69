#!/usr/bin/env bash
# --undo of a PPF 3.0 patch of 300000 records of 100 bytes on a 64 MiB
# image, with its records in ascending order, back to front, and shuffled
# with each one overlapping the next: the median time of each, and its peak
# memory. Each result is compared with the original image.
# Usage: bench/undo_order.sh [runs]   (default 5)
set -euo pipefail
runs=${1:-5}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup undo_order

python3 - <<'PY'
import os, random
size, n = 64 << 20, 300000
image = bytearray(os.urandom(size))
open('orig.bin', 'wb').write(image)
head = b'PPF30\x02' + b'bench'.ljust(50, b'\0') + b'\x00\x01\x01\x00' + bytes(image[0x9320:0x9720])
def make(offsets, name):
    patched, out = bytearray(image), [head]
    for o in offsets:
        data = bytes([o & 255]) * 100
        out.append(o.to_bytes(8, 'little') + b'\x64' + data + bytes(patched[o:o + 100]))
        patched[o:o + 100] = data
    open(name + '.ppf', 'wb').write(b''.join(out))
    open(name + '.bin', 'wb').write(patched)
ascending = [0x10000 + i * 200 for i in range(n)]
make(ascending, 'ascending')
make(ascending[::-1], 'reversed')
overlapping = [0x10000 + i * 150 for i in range(n)]
random.seed(1)
random.shuffle(overlapping)
make(overlapping, 'overlapping')
PY

for order in ascending reversed overlapping; do
    times=()
    for ((i = 0; i < runs; i++)); do
        rm -f back.bin
        t0=$(now)
        /usr/bin/time -f '%M' -o mem "$tool" --undo "$order.ppf" "$order.bin" -O back.bin >/dev/null
        t1=$(now)
        times+=("$(echo "$t1 - $t0" | bc -l)")
        cmp -s back.bin orig.bin || { echo "$order: the undo didn't give the original back" >&2; exit 1; }
    done
    printf '%s: median %.3f s, peak %s KiB\n' "$order" "$(printf '%s\n' "${times[@]}" | median)" "$(cat mem)"
done
