#!/usr/bin/env python3
"""Inflates a packed replay file with Python's own zlib binding and compares the result with the
unpacked file it was made from.

usage: inflate_check.py PACKED UNPACKED

Passes (exit 0) when the packed bytes start with a zlib header for the default level, inflate
to exactly the unpacked bytes, and the stream never ends (no final block, no Adler-32 trailer),
so every byte is consumed without reaching the end of the stream.
"""
import sys
import zlib


def main():
    packed = open(sys.argv[1], "rb").read()
    unpacked = open(sys.argv[2], "rb").read()
    if len(unpacked) == 0:
        if packed:
            print("an empty file packed to %d bytes" % len(packed))
            return 1
        return 0
    if packed[:2] != b"\x78\x9c":
        print("zlib header is %r, expected the default level's 78 9c" % packed[:2])
        return 1
    inflater = zlib.decompressobj()
    out = bytearray()
    # Feed in pieces so that a premature end would show as unused data.
    for at in range(0, len(packed), 1000):
        out += inflater.decompress(packed[at:at + 1000])
        if inflater.eof:
            print("the stream ended after %d packed bytes" % (at + 1000))
            return 1
    if inflater.unused_data:
        print("%d bytes after the end of the stream" % len(inflater.unused_data))
        return 1
    if bytes(out) != unpacked:
        print("inflated %d bytes, expected %d; first difference at %d" % (
            len(out), len(unpacked),
            next((i for i, (a, b) in enumerate(zip(out, unpacked)) if a != b),
                 min(len(out), len(unpacked)))))
        return 1
    # Everything came out before any end: a sync-flushed stream ends on an empty stored block.
    if not packed.endswith(b"\x00\x00\xff\xff"):
        print("the last chunk was not sync-flushed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
