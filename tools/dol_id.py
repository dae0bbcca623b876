#!/usr/bin/env python3
"""Prints the id of a DOL (64-bit FNV-1a, 16 lower-case hex digits); with a
second argument, writes the C++ file that bakes that id into a game module."""
import sys


def fnv1a64(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print("usage: dol_id.py <dol> [<out.cpp>]", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            dol_id = "%016x" % fnv1a64(f.read())
    except OSError as e:
        print(f"cannot read the DOL: {e}", file=sys.stderr)
        return 1
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w", encoding="ascii") as f:
            f.write(f'extern const char kSampleDolId[] = "{dol_id}";\n')
    print(dol_id)
    return 0


if __name__ == "__main__":
    sys.exit(main())
