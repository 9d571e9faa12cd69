#!/usr/bin/env bash
# Applying and checking patches: --apply -O against cp of the same image,
# --check on a small and a large image (its cost follows the patch, not the
# image), and the peak memory of each. Makes genisoimage discs in /dev/shm
# wrapped into raw Mode 2 Form 1 sectors, and patches of them with -r.
# Usage: bench/apply.sh [pairs]   (default 7; needs about 3 GiB in /dev/shm)
set -euo pipefail
pairs=${1:-7}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_setup apply

# disc NAME FILL_MIB LARGE_MIB: NAME.bin with /FILL.BIN, /TARGET.BIN (1 MiB)
# and /LARGE.BIN, random bytes throughout.
disc() {
    mkdir -p "$1"
    head -c $(($2 * 1024 * 1024)) /dev/urandom > "$1/FILL.BIN"
    head -c $((1024 * 1024)) /dev/urandom > "$1/TARGET.BIN"
    head -c $(($3 * 1024 * 1024)) /dev/urandom > "$1/LARGE.BIN"
    genisoimage -quiet -o "$1.iso" "$1"
    "$bench/raw_image.py" "$1.iso" "$1.bin"
    rm -rf "$1" "$1.iso"
}

disc small 7 0     # 10 MiB of raw sectors
disc large 508 100  # 700 MiB
head -c $((1024 * 1024)) /dev/urandom > new1.bin
head -c $((100 * 1024 * 1024)) /dev/urandom > new100.bin
for image in small large; do
    "$tool" -i "$image.bin" -d bench -r /TARGET.BIN=new1.bin "$image-1.ppf" >/dev/null </dev/null
done
"$tool" -i large.bin -d bench -r /LARGE.BIN=new100.bin large-100.ppf >/dev/null </dev/null
"$tool" -i large.bin -d bench --ppf3 -r /LARGE.BIN=new100.bin large-100-v3.ppf >/dev/null </dev/null
printf 'image: %d MiB; patches: 1 MiB file %d bytes, 100 MiB file %d bytes (PPF 3.0: %d bytes)\n' \
    $(($(stat -c %s large.bin) >> 20)) "$(stat -c %s large-1.ppf)" "$(stat -c %s large-100.ppf)" \
    "$(stat -c %s large-100-v3.ppf)"

# Each run starts with no output file, so neither pays for freeing the other's.
elapsed() { local t0 t1; rm -f out.bin out.cp; t0=$(now); "$@" >/dev/null; t1=$(now); echo "$t1 - $t0" | bc -l; }
run_apply() { "$tool" --apply "$1" large.bin -O out.bin; }
run_cp() { cp large.bin out.cp; }

for patch in large-1.ppf large-100.ppf large-100-v3.ppf; do
    run_apply "$patch" >/dev/null; run_cp  # warm the page cache
    ratios=()
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            t_apply=$(elapsed run_apply "$patch"); t_cp=$(elapsed run_cp)
        else
            t_cp=$(elapsed run_cp); t_apply=$(elapsed run_apply "$patch")
        fi
        ratios+=("$(echo "$t_apply / $t_cp" | bc -l)")
        printf '  %s pair %d: apply %.3f s, cp %.3f s\n' "$patch" "$i" "$t_apply" "$t_cp"
    done
    printf 'median ratio (--apply %s large.bin -O out.bin / cp large.bin), %d pairs: %.3f\n' "$patch" "$pairs" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
done
rm -f out.bin out.cp

check_time() {
    for ((i = 0; i < pairs; i++)); do elapsed "$tool" --check "$2" -i "$1"; done | median
}
"$tool" --check small-1.ppf -i small.bin >/dev/null || true
"$tool" --check large-1.ppf -i large.bin >/dev/null || true
t_small=$(check_time small.bin small-1.ppf)
t_large=$(check_time large.bin large-1.ppf)
t_large100=$(check_time large.bin large-100.ppf)
printf -- '--check of the 1 MiB patch: 10 MiB image %.4f s, 700 MiB image %.4f s (ratio %.2f); the 100 MiB patch: %.3f s\n' \
    "$t_small" "$t_large" "$(echo "$t_large / $t_small" | bc -l)" "$t_large100"

rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null </dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
printf 'peak RSS, --apply large-100.ppf -O: %d KiB\n' "$(rss "$tool" --apply large-100.ppf large.bin -O out.bin)"
printf 'peak RSS, --apply large-100-v3.ppf -O: %d KiB\n' "$(rss "$tool" --apply large-100-v3.ppf large.bin -O out.bin)"
printf 'peak RSS, --undo large-100-v3.ppf -O: %d KiB\n' "$(rss "$tool" --undo large-100-v3.ppf out.bin -O back.bin)"
cmp -s back.bin large.bin && echo 'the undo gave back large.bin'
printf 'peak RSS, --apply large-100.ppf --in-place: %d KiB\n' "$(rss "$tool" --apply large-100.ppf back.bin --in-place)"
printf 'peak RSS, --check large-100.ppf: %d KiB\n' "$(rss "$tool" --check large-100.ppf -i large.bin || true)"
printf 'peak RSS, --check large-1.ppf: %d KiB\n' "$(rss "$tool" --check large-1.ppf -i large.bin || true)"
