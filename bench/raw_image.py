#!/usr/bin/env python3
"""Wraps a 2048-byte ISO into raw Mode 2 Form 1 sectors (sync, header,
subheader, data; EDC and ECC left zero) for the benchmarks.
Usage: bench/raw_image.py ISO RAW"""
import sys

sync = b"\x00" + b"\xff" * 10 + b"\x00"
sub = b"\x00\x00\x08\x00" * 2


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


with open(sys.argv[1], "rb") as iso, open(sys.argv[2], "wb") as raw:
    lba = 0
    while True:
        data = iso.read(2048)
        if not data:
            break
        f = lba + 150
        raw.write(sync + bytes([bcd(f // 4500), bcd(f // 75 % 60), bcd(f % 75), 2]) + sub + data + bytes(280))
        lba += 1
