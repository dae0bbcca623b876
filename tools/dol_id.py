#!/usr/bin/env python3
"""Prints the id of a DOL (64-bit FNV-1a, 16 lower-case hex digits); with a
second argument, writes the C++ file that bakes that id into a game module.

The id covers the DOL's declared extent (the largest end of a section its
header lists): bytes past the end of a shorter file count as zeros and bytes
after the extent are left out, as the runtime computes it from the disc."""
import struct
import sys

HEADER_SIZE = 0x100
SECTIONS = 18  # 7 text, then 11 data


def dol_extent(dol: bytes) -> int:
    """The length the header declares: the largest offset + size of a present section."""
    if len(dol) < HEADER_SIZE:
        raise ValueError(f"{len(dol)} bytes, shorter than a DOL header")
    offsets = struct.unpack_from(">18I", dol, 0x00)
    sizes = struct.unpack_from(">18I", dol, 0x90)
    return max((o + s for o, s in zip(offsets, sizes) if s), default=0)


def fnv1a64(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def dol_id(dol: bytes) -> str:
    extent = dol_extent(dol)
    return "%016x" % fnv1a64(dol[:extent].ljust(extent, b"\0"))


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print("usage: dol_id.py <dol> [<out.cpp>]", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            ident = dol_id(f.read())
    except (OSError, ValueError) as e:
        print(f"cannot read the DOL: {e}", file=sys.stderr)
        return 1
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w", encoding="ascii") as f:
            f.write(f'extern const char kSampleDolId[] = "{ident}";\n')
    print(ident)
    return 0


if __name__ == "__main__":
    sys.exit(main())
