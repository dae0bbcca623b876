#!/usr/bin/env python3
"""Builds a GameCube disc image (GCM) from a game ID, a DOL and a folder tree.

The layout follows the console's: disc header (boot.bin) at 0, bi2.bin at
0x440, an apploader header at 0x2440, then the DOL, the file system table (FST)
and the file data. Optionally writes CISO and GCZ copies of the same disc.

    make_disc.py --game-id PSQU42 --dol main.dol --files root/ --out disc.gcm \
                 [--ciso disc.ciso] [--gcz disc.gcz]

Only the Python standard library is used.
"""

import argparse
import os
import struct
import sys
import zlib

from dol_id import dol_extent

GAMECUBE_MAGIC = 0xC2339F3D
HEADER_SIZE = 0x440
BI2_OFFSET = 0x440
BI2_SIZE = 0x2000
APPLOADER_OFFSET = 0x2440
APPLOADER_HEADER_SIZE = 0x20
CISO_HEADER_SIZE = 0x8000
CISO_MAP_ENTRIES = CISO_HEADER_SIZE - 8
GCZ_MAGIC = 0xB10BC001
GCZ_UNCOMPRESSED = 1 << 63


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def walk_tree(root):
    """FST entries in console order: each folder's contents follow it, names
    sorted case-insensitively. Yields (depth-first list of nodes)."""
    nodes = []  # dicts: name, is_dir, path (host), parent index, children

    def visit(folder, parent):
        names = sorted(os.listdir(folder), key=lambda n: (n.upper(), n))
        for name in names:
            host = os.path.join(folder, name)
            if os.path.isdir(host):
                index = len(nodes)
                node = {"name": name, "dir": True, "parent": parent, "end": None}
                nodes.append(node)
                visit(host, index)
                node["end"] = len(nodes) + 1  # +1: the root is entry 0
            elif os.path.isfile(host):
                nodes.append({"name": name, "dir": False, "host": host,
                              "size": os.path.getsize(host)})
            else:
                raise SystemExit(f"make_disc: {host} is neither a file nor a folder")

    if root is not None:
        visit(root, -1)
    return nodes


def build_fst(nodes, file_offsets):
    """The FST bytes: 12-byte entries (root first) and the string table."""
    strings = bytearray()
    name_offsets = []
    for node in nodes:
        encoded = node["name"].encode("utf-8")
        if b"\0" in encoded:
            raise SystemExit(f"make_disc: name {node['name']!r} holds a NUL byte")
        name_offsets.append(len(strings))
        strings += encoded + b"\0"
    if len(strings) >= 1 << 24:
        raise SystemExit("make_disc: the string table exceeds 16 MiB")
    count = len(nodes) + 1
    table = bytearray(struct.pack(">BBHII", 1, 0, 0, 0, count))
    for i, node in enumerate(nodes):
        name_off = name_offsets[i]
        if node["dir"]:
            parent = node["parent"] + 1 if node["parent"] >= 0 else 0
            table += struct.pack(">I", (1 << 24) | name_off) + struct.pack(">II", parent, node["end"])
        else:
            table += struct.pack(">I", name_off) + struct.pack(">II", file_offsets[i], node["size"])
    return bytes(table + strings)


def build_header(game_id, title, dol_offset, fst_offset, fst_size):
    header = bytearray(HEADER_SIZE)
    header[0:6] = game_id.encode("ascii")
    struct.pack_into(">I", header, 0x1C, GAMECUBE_MAGIC)
    encoded = title.encode("utf-8")[:0x3DF]
    header[0x20:0x20 + len(encoded)] = encoded
    struct.pack_into(">IIII", header, 0x420, dol_offset, fst_offset, fst_size, fst_size)
    return header


def build_gcm(args):
    with open(args.dol, "rb") as f:
        dol = f.read()
    if len(dol) < 0x100:
        raise SystemExit(f"make_disc: {args.dol} is {len(dol)} bytes, shorter than a DOL header")
    nodes = walk_tree(args.files)

    dol_offset = align(APPLOADER_OFFSET + APPLOADER_HEADER_SIZE, 0x100)
    # A DOL shorter than its header declares is loaded up to the declared end:
    # the disc keeps that whole extent for it, zeros past the file.
    fst_offset = align(dol_offset + max(len(dol), dol_extent(dol)), 0x100)
    # The FST size does not depend on the file offsets: lay it out once to size it.
    fst_size = len(build_fst(nodes, [0] * len(nodes)))
    cursor = align(fst_offset + fst_size, args.align)
    file_offsets = [0] * len(nodes)
    for i, node in enumerate(nodes):
        if not node["dir"]:
            file_offsets[i] = cursor
            cursor = align(cursor + node["size"], args.align)
    image_size = align(max(cursor, fst_offset + fst_size), args.pad)
    if image_size >= 1 << 32:
        raise SystemExit("make_disc: the disc would exceed 4 GiB")
    fst = build_fst(nodes, file_offsets)

    image = bytearray(image_size)
    image[0:HEADER_SIZE] = build_header(args.game_id, args.title, dol_offset, fst_offset, len(fst))
    # Apploader header: build date, entry point, size, trailer size (empty loader).
    image[APPLOADER_OFFSET:APPLOADER_OFFSET + 10] = b"2026/01/01"
    image[dol_offset:dol_offset + len(dol)] = dol
    image[fst_offset:fst_offset + len(fst)] = fst
    for i, node in enumerate(nodes):
        if not node["dir"]:
            with open(node["host"], "rb") as f:
                data = f.read()
            image[file_offsets[i]:file_offsets[i] + len(data)] = data
    return bytes(image)


def ciso_block_size(image_size, requested):
    if requested:
        return requested
    size = 0x8000
    while (image_size + size - 1) // size > CISO_MAP_ENTRIES:
        size *= 2
    return size


def write_ciso(image, path, requested_block):
    block = ciso_block_size(len(image), requested_block)
    blocks = (len(image) + block - 1) // block
    if blocks > CISO_MAP_ENTRIES:
        raise SystemExit(f"make_disc: {blocks} CISO blocks exceed the map's {CISO_MAP_ENTRIES}")
    header = bytearray(CISO_HEADER_SIZE)
    header[0:4] = b"CISO"
    struct.pack_into("<I", header, 4, block)
    body = []
    zero = bytes(block)
    for i in range(blocks):
        chunk = image[i * block:(i + 1) * block].ljust(block, b"\0")
        # The last block is always stored: the disc ends with the last stored block.
        if chunk != zero or i == blocks - 1:
            header[8 + i] = 1
            body.append(chunk)
    with open(path, "wb") as f:
        f.write(header)
        for chunk in body:
            f.write(chunk)


def write_gcz(image, path, block):
    count = (len(image) + block - 1) // block
    pointers, hashes, stored = [], [], []
    offset = 0
    for i in range(count):
        raw = image[i * block:(i + 1) * block]
        packed = zlib.compress(raw, 9)
        flag = 0
        if len(packed) >= len(raw):
            packed, flag = raw, GCZ_UNCOMPRESSED
        pointers.append(offset | flag)
        hashes.append(zlib.adler32(packed) & 0xFFFFFFFF)
        stored.append(packed)
        offset += len(packed)
    with open(path, "wb") as f:
        f.write(struct.pack("<IIQQII", GCZ_MAGIC, 0, offset, len(image), block, count))
        f.write(struct.pack(f"<{count}Q", *pointers))
        f.write(struct.pack(f"<{count}I", *hashes))
        for chunk in stored:
            f.write(chunk)


def parse_size(text):
    value = int(text, 0)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive size")
    return value


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--game-id", required=True, help="six ASCII characters, e.g. PSQU42")
    parser.add_argument("--title", default="", help="game name in the disc header")
    parser.add_argument("--dol", required=True, help="the executable")
    parser.add_argument("--files", help="folder whose tree becomes the disc's files")
    parser.add_argument("--out", required=True, help="GCM image to write")
    parser.add_argument("--ciso", help="also write a CISO copy here")
    parser.add_argument("--gcz", help="also write a GCZ copy here")
    parser.add_argument("--align", type=parse_size, default=0x8000,
                        help="alignment of file data on the disc (default 32 KiB)")
    parser.add_argument("--pad", type=parse_size, default=0x8000,
                        help="round the image size up to this (default 32 KiB)")
    parser.add_argument("--ciso-block", type=parse_size, default=0,
                        help="CISO block size (default: 32 KiB, doubled until the map fits)")
    parser.add_argument("--gcz-block", type=parse_size, default=0x8000,
                        help="GCZ block size (default 32 KiB)")
    args = parser.parse_args(argv)
    if len(args.game_id) != 6 or not args.game_id.isascii():
        parser.error(f"game ID {args.game_id!r} is not six ASCII characters")
    if args.files is not None and not os.path.isdir(args.files):
        parser.error(f"{args.files} is not a folder")

    image = build_gcm(args)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(image)
    os.replace(tmp, args.out)
    if args.ciso:
        write_ciso(image, args.ciso, args.ciso_block)
    if args.gcz:
        write_gcz(image, args.gcz, args.gcz_block)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
