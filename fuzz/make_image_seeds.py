#!/usr/bin/env python3
"""Writes the decompression-bomb seeds of fuzz_image_decode into
fuzz/corpus/fuzz_image_decode/: files of a few hundred bytes to 64 KB whose
decode would take far more memory than the preview allows. The files are
kept in the corpus; this script is how they were made.

JPEG: a baseline frame of C components whose one scan holds only the first
N of them, with no coded data (libjpeg reads the blocks as zero). Such a
stream is decoded through whole-image coefficient buffers of every
component. PNG: all-zero pixels, deflated at the highest level.
"""
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_image_decode")


def segment(marker, payload):
    return b"\xFF" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg(width, height, components, in_scan):
    dqt = segment(0xDB, b"\x00" + b"\x01" * 64)
    sof = segment(0xC0, struct.pack(">BHHB", 8, height, width, components) +
                  b"".join(bytes([c, 0x11, 0]) for c in range(1, components + 1)))
    # DC and AC tables 0: one code of length 1 for symbol 0.
    dht = b"".join(segment(0xC4, bytes([cls, 1]) + bytes(15) + b"\x00") for cls in (0x00, 0x10))
    sos = segment(0xDA, bytes([in_scan]) + b"".join(bytes([c, 0]) for c in range(1, in_scan + 1)) +
                  b"\x00\x3F\x00")
    return b"\xFF\xD8" + dqt + sof + dht + sos + b"\xFF\xD9"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour):
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    row = 1 + (width * channels * depth + 7) // 8
    packer = zlib.compressobj(9)
    idat = b"".join(packer.compress(bytes(row)) for _ in range(height)) + packer.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1A\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) +
            chunk(b"IEND", b""))


SEEDS = {
    "baseline_scan_1_of_3.jpg": lambda: jpeg(16000, 16000, 3, 1),      # 1.5 GB
    "baseline_scan_2_of_3.jpg": lambda: jpeg(16000, 16000, 3, 2),      # 1.5 GB
    "baseline_scan_1_of_3_huge.jpg": lambda: jpeg(46336, 46336, 3, 1),  # 12.3 GB
    "cmyk_scan_1_of_4.jpg": lambda: jpeg(12000, 12000, 4, 1),          # 1.2 GB
    "grey16_5792.png": lambda: png(5792, 5792, 16, 0),        # 67 MB read, 268 MB scaled
    "grey_alpha16_4096.png": lambda: png(4096, 4096, 16, 4),  # 134 MB read and its copy
    "grey8_5792.png": lambda: png(5792, 5792, 8, 0),          # 34 MB read, 134 MB scaled
}

if __name__ == "__main__":
    for name, make in SEEDS.items():
        data = make()
        if len(data) > 65536:  # test.sh fuzzes with -max_len=65536
            sys.exit(f"{name}: {len(data)} bytes, over the fuzzer's input length")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
