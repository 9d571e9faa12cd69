#!/usr/bin/env bash
# Writes the seeds of the image step's fuzz target into corpus/image_step:
# small genisoimage discs (a plain one, one with Joliet names, one whose
# track starts at LBA 1000, one with Rock Ridge's long names and symlinks in
# continuation areas, a bootable one whose boot catalog and image are
# hidden from the tree, and one with data in sectors no record lists), each as the target's head of choices followed
# by the disc's user data from LBA 16 up to its last non-zero byte.
# The discs carry the time they were made, so each run writes new bytes.
# Usage: tests/fuzz/make_image_step_seeds.sh   (needs genisoimage, python3)
set -euo pipefail
cd "$(dirname "$0")"
out=$PWD/corpus/image_step
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/d/SUB"
printf 'hello world\n' > "$work/d/README.TXT"
head -c 3000 /dev/zero | tr '\0' 'A' > "$work/d/SUB/DATA.BIN"
: > "$work/d/EMPTY.DAT"
printf 'x' > "$work/d/SUB/ONE.BIN"
genisoimage -quiet -o "$work/plain.iso" "$work/d"
genisoimage -quiet -J -o "$work/joliet.iso" "$work/d"
genisoimage -quiet -C 0,1000 -o "$work/track.iso" "$work/d" 2>/dev/null
mkdir -p "$work/r"
cp -r "$work/d/." "$work/r/"
printf 'long name\n' > "$work/r/$(printf 'N%.0s' $(seq 1 180)).txt"
ln -s "$(printf 'target/%.0s' $(seq 1 40))end" "$work/r/link"
genisoimage -quiet -R -o "$work/rock.iso" "$work/r"
mkdir -p "$work/b"
cp -r "$work/d/." "$work/b/"
head -c 2048 /dev/zero | tr '\0' 'B' > "$work/b/boot.img"
genisoimage -quiet -b boot.img -c boot.cat -hide boot.img -hide boot.cat -no-emul-boot -boot-load-size 4 \
    -o "$work/boot.iso" "$work/b"
# SUB/DATA.BIN's record says 100 bytes: its second sector holds data no record lists.
python3 - "$work/plain.iso" "$work/unlisted.iso" <<'PY'
import sys
iso = bytearray(open(sys.argv[1], "rb").read())
at = iso.find(b"DATA.BIN;1") - 33
iso[at + 10:at + 18] = (100).to_bytes(4, "little") + (100).to_bytes(4, "big")
open(sys.argv[2], "wb").write(iso)
PY

# seed NAME ISO FIRST_LBA FLAGS OFFSET FILES...: FLAGS is the head's byte 3,
# each FILE is pick:size:flip (see run_choices in image_step_fuzz.cpp).
seed() {
    python3 - "$out/$1" "$work/$2" "${@:3}" <<'PY'
import struct, sys
name, iso, first_lba, flags, offset = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4], 0), int(sys.argv[5], 0)
files = [tuple(int(v, 0) for v in f.split(":")) for f in sys.argv[6:]]
files += [(0, 0, 0)] * (3 - len(files))
head = bytes([0, 0, 0, flags]) + struct.pack("<HHI", 150, first_lba, offset)
for pick, size, flip in files:
    head += bytes([pick]) + struct.pack("<H", size) + bytes([flip])
data = open(iso, "rb").read()[16 * 2048:].rstrip(b"\0")
open(name, "wb").write(head + data)
PY
}

rm -rf "$out"
mkdir -p "$out"
seed plain-shorter plain.iso 0 0x00 0 1:20:0x01          # README.TXT, new bytes
seed plain-same plain.iso 0 0x00 0 1:12:0x00             # README.TXT as it is
seed plain-end-marks plain.iso 0 0x01 0 2:100:0x03       # DATA.BIN a sector shorter
seed joliet-two joliet.iso 0 0x14 0 2:100:0x45 3:2048:0x7F  # by path: DATA.BIN, ONE.BIN
seed joliet-offset joliet.iso 0 0x0B $((33 * 2048)) 0:4000:0x21  # at DATA.BIN's offset, end marks
seed track-three track.iso 1000 0x20 0 0:0:0 1:5:0x02 3:1:0x01
seed rock-grow rock.iso 0 0x10 0 1:5000:0x01 2:3000:0x02          # grown past their sectors
seed boot-grow boot.iso 0 0x10 0 0:5000:0x01 1:3000:0x02
seed unlisted-grow unlisted.iso 0 0x00 0 1:3000:0x01
