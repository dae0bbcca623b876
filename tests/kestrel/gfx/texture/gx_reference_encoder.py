#!/usr/bin/env python3
"""Independent GX texture encoder for the decoder tests.

Quantises known RGBA images into each GX texture format, lays them out in the
console's tiled order (and the host _PC layouts), and writes the texels a
correct decoder must produce. Written from the format descriptions alone,
apart from the C++ decoders. Standard library only.

Usage: gx_reference_encoder.py OUTPUT_FILE
"""

import math
import random
import struct
import sys

# WebGPU texture format numbers of the decoder's outputs.
WGPU_R8 = 0x01
WGPU_R16SINT = 0x06
WGPU_RG8 = 0x08
WGPU_RGBA8 = 0x12
WGPU_BC1 = 0x2C

I4, I8, IA4, IA8, RGB565, RGB5A3, RGBA8 = 0, 1, 2, 3, 4, 5, 6
C4, C8, C14X2, CMPR = 8, 9, 10, 14
R8_PC, RG8_PC, RGBA8_PC, BC1_PC = 0x41, 0x43, 0x46, 0x4E

FLAG_BC, FLAG_SWIZZLE, FLAG_PALETTED, FLAG_TLUT = 1, 2, 4, 8

TILES = {  # format: (tile width, tile height)
    I4: (8, 8), C4: (8, 8), CMPR: (8, 8),
    I8: (8, 4), IA4: (8, 4), C8: (8, 4),
    IA8: (4, 4), RGB565: (4, 4), RGB5A3: (4, 4), C14X2: (4, 4), RGBA8: (4, 4),
}


# ---- bit expansion, as the console's texture unit widens fields ----

def x3(v):
    return (v << 5) | (v << 2) | (v >> 1)


def x4(v):
    return v * 17


def x5(v):
    return (v << 3) | (v >> 2)


def x6(v):
    return (v << 2) | (v >> 4)


def from565(w):
    return (x5(w >> 11), x6((w >> 5) & 63), x5(w & 31), 255)


def to565(r, g, b):
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def from5a3(w):
    if w & 0x8000:
        return (x5((w >> 10) & 31), x5((w >> 5) & 31), x5(w & 31), 255)
    return (x4((w >> 8) & 15), x4((w >> 4) & 15), x4(w & 15), x3((w >> 12) & 7))


def to5a3(r, g, b, a):
    if a >= 0xE0:
        return 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
    return ((a >> 5) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)


# ---- source images ----

def make_image(rng, w, h):
    """Smooth ramps with noise: gives CMPR blocks both flat and busy areas."""
    img = []
    for y in range(h):
        row = []
        for x in range(w):
            n = rng.randrange(64)
            row.append(((x * 37 + n) & 255, (y * 29 + 2 * n) & 255,
                        ((x + y) * 11 + 3 * n) & 255, rng.randrange(256)))
        img.append(row)
    return img


def level_dims(w, h, mips):
    return [(max(1, w >> i), max(1, h >> i)) for i in range(mips)]


# ---- tiled layout ----

def tile_order(w, h, tw, th):
    """Texel positions in the order the console stores them, padding included."""
    for ty in range(0, h, th):
        for tx in range(0, w, tw):
            for y in range(ty, ty + th):
                for x in range(tx, tx + tw):
                    yield x, y


def encode_simple(fmt, img, w, h, rng):
    """Formats with one field tuple per texel. Returns (bytes, expected texels)."""
    tw, th = TILES[fmt]
    fields = {}
    for x, y in tile_order(w, h, tw, th):
        if x < w and y < h:
            r, g, b, a = img[y][x]
        else:  # texels past the edge hold junk the decoder must skip
            r, g, b, a = (rng.randrange(256) for _ in range(4))
        i = (r + g + b) // 3
        if fmt == I4 or fmt == C4:
            fields[(x, y)] = i >> 4
        elif fmt == I8 or fmt == C8:
            fields[(x, y)] = i
        elif fmt == IA4:
            fields[(x, y)] = (a >> 4, i >> 4)
        elif fmt == IA8:
            fields[(x, y)] = (a, i)
        elif fmt == RGB565:
            fields[(x, y)] = to565(r, g, b)
        elif fmt == RGB5A3:
            fields[(x, y)] = to5a3(r, g, b, a)
        elif fmt == C14X2:
            # Indices below 1024 so palettes cover part of them; junk top bits.
            fields[(x, y)] = rng.randrange(4) << 14 | ((r << 2 | g >> 6) & 0x3FF)
        elif fmt == RGBA8:
            fields[(x, y)] = (r, g, b, a)
    out = bytearray()
    order = list(tile_order(w, h, tw, th))
    if fmt in (I4, C4):
        for k in range(0, len(order), 2):
            out.append(fields[order[k]] << 4 | fields[order[k + 1]])
    elif fmt in (I8, C8):
        out += bytes(fields[p] for p in order)
    elif fmt == IA4:
        out += bytes(a << 4 | i for a, i in (fields[p] for p in order))
    elif fmt == IA8:
        for p in order:
            out += bytes(fields[p])
    elif fmt in (RGB565, RGB5A3, C14X2):
        for p in order:
            out += struct.pack(">H", fields[p])
    elif fmt == RGBA8:
        for t in range(0, len(order), 16):
            tile = order[t:t + 16]
            out += b"".join(bytes((fields[p][3], fields[p][0])) for p in tile)
            out += b"".join(bytes((fields[p][1], fields[p][2])) for p in tile)
    expected = []
    for y in range(h):
        for x in range(w):
            f = fields[(x, y)]
            if fmt == I4:
                expected.append((x4(f),) * 4)
            elif fmt == I8:
                expected.append((f,) * 4)
            elif fmt == IA4:
                expected.append((x4(f[1]),) * 3 + (x4(f[0]),))
            elif fmt == IA8:
                expected.append((f[1],) * 3 + (f[0],))
            elif fmt == RGB565:
                expected.append(from565(f))
            elif fmt == RGB5A3:
                expected.append(from5a3(f))
            elif fmt == RGBA8:
                expected.append(f)
            elif fmt in (C4, C8):
                expected.append(f)
            elif fmt == C14X2:
                expected.append(f & 0x3FFF)
    return bytes(out), expected


# ---- colour blocks (CMPR, BC1) ----

def block_palette(w0, w1, bc1):
    c0, c1 = from565(w0), from565(w1)
    if w0 > w1:
        p2 = tuple((5 * c0[i] + 3 * c1[i]) >> 3 for i in range(3)) + (255,)
        p3 = tuple((3 * c0[i] + 5 * c1[i]) >> 3 for i in range(3)) + (255,)
    else:
        p2 = tuple((c0[i] + c1[i]) >> 1 for i in range(3)) + (255,)
        p3 = (0, 0, 0, 0) if bc1 else p2[:3] + (0,)
    return [c0, c1, p2, p3]


def encode_block(pixels, rng, mode):
    """pixels: 16 RGBA tuples, row-major. Returns (c0, c1, 16 indices, palette)."""
    lo = min(pixels, key=lambda p: p[0] + p[1] + p[2])
    hi = max(pixels, key=lambda p: p[0] + p[1] + p[2])
    a, b = to565(*hi[:3]), to565(*lo[:3])
    if mode == "four":
        w0, w1 = max(a, b), min(a, b)
        if w0 == w1:  # keep c0 > c1
            if w0 < 0xFFFF:
                w0 += 1
            else:
                w1 -= 1
    elif mode == "three":
        w0, w1 = min(a, b), max(a, b)
    else:  # equal endpoints: also three-colour mode
        w0 = w1 = a
    pal = block_palette(w0, w1, False)
    idx = []
    for p in pixels:
        if mode != "four" and p[3] < 64:
            idx.append(3)  # the transparent entry
            continue
        best = min(range(4), key=lambda k: sum((pal[k][c] - p[c]) ** 2 for c in range(3)))
        # Spread some random indices so every entry is exercised.
        idx.append(best if rng.random() < 0.75 else rng.randrange(4))
    return w0, w1, idx


def block_pixels(img, w, h, bx, by, rng):
    px = []
    for y in range(by, by + 4):
        for x in range(bx, bx + 4):
            if x < w and y < h:
                px.append(img[y][x])
            else:
                px.append(tuple(rng.randrange(256) for _ in range(4)))
    return px


def block_mode(rng):
    return rng.choice(["four", "four", "three", "equal"])


def encode_cmpr(img, w, h, rng):
    out = bytearray()
    texels = {}
    for ty in range(0, h, 8):
        for tx in range(0, w, 8):
            for sub in range(4):  # top-left, top-right, bottom-left, bottom-right
                bx, by = tx + (sub % 2) * 4, ty + (sub // 2) * 4
                w0, w1, idx = encode_block(block_pixels(img, w, h, bx, by, rng), rng, block_mode(rng))
                pal = block_palette(w0, w1, False)
                out += struct.pack(">HH", w0, w1)
                for row in range(4):
                    i = idx[row * 4:row * 4 + 4]
                    out.append(i[0] << 6 | i[1] << 4 | i[2] << 2 | i[3])
                    for col in range(4):
                        texels[(bx + col, by + row)] = pal[i[col]]
    return bytes(out), [texels[(x, y)] for y in range(h) for x in range(w)]


def encode_bc1(img, w, h, rng):
    out = bytearray()
    texels = {}
    for by in range(0, h, 4):
        for bx in range(0, w, 4):
            w0, w1, idx = encode_block(block_pixels(img, w, h, bx, by, rng), rng, block_mode(rng))
            pal = block_palette(w0, w1, True)
            bits = 0
            for k, i in enumerate(idx):
                bits |= i << (2 * k)
                texels[(bx + k % 4, by + k // 4)] = pal[i]
            out += struct.pack("<HHI", w0, w1, bits)
    return bytes(out), [texels[(x, y)] for y in range(h) for x in range(w)]


# ---- hand-made mip detection, from its description ----

def box_filter(src, sw, sh, dw, dh):
    out = []
    for y in range(dh):
        y0 = min(2 * y, sh - 1)
        y1 = min(y0 + 1, sh - 1)
        for x in range(dw):
            x0 = min(2 * x, sw - 1)
            x1 = min(x0 + 1, sw - 1)
            q = [src[y0 * sw + x0], src[y0 * sw + x1], src[y1 * sw + x0], src[y1 * sw + x1]]
            out.append(tuple((sum(p[c] for p in q) + 2) >> 2 for c in range(4)))
    return out


def hand_made(levels, dims):
    if len(levels) < 2:
        return False
    total = 0.0
    prev, (pw, ph) = levels[0], dims[0]
    for lvl in range(1, len(levels)):
        w, h = dims[lvl]
        filt = box_filter(prev, pw, ph, w, h)
        sq = sum((a[c] - b[c]) ** 2 for a, b in zip(filt, levels[lvl]) for c in range(4))
        total += math.sqrt(sq / (4 * w * h)) / 2.56
        prev, pw, ph = filt, w, h
    return total / (len(levels) - 1) > 15


# ---- cases ----

class Case:
    def __init__(self, name, fmt, w, h, mips, flags=0):
        self.name, self.fmt, self.w, self.h, self.mips, self.flags = name, fmt, w, h, mips, flags
        self.tlut_fmt = 0
        self.entries = 0
        self.data = b""
        self.palette = b""
        self.out_fmt = WGPU_RGBA8
        self.arbitrary = -1  # -1: not checked
        self.asked = 0  # levels the caller asks for, when more than the chain has
        self.expected = []  # texel tuples or ints

    def expected_bytes(self):
        if self.out_fmt == WGPU_R16SINT:
            return struct.pack("<%dH" % len(self.expected), *self.expected)
        return b"".join(bytes(t) for t in self.expected)

    def write(self, f):
        name = self.name.encode()
        f.write(struct.pack("<H", len(name)) + name)
        f.write(struct.pack("<9Ii", self.fmt, self.w, self.h, self.mips, self.flags, self.tlut_fmt,
                            self.entries, self.out_fmt, self.asked, self.arbitrary))
        for blob in (self.data, self.palette, self.expected_bytes()):
            f.write(struct.pack("<I", len(blob)) + blob)


def chain_case(rng, name, fmt, w, h, mips, flags=0, images=None):
    case = Case(name, fmt, w, h, mips, flags)
    data = bytearray()
    levels = []
    dims = level_dims(w, h, mips)
    for lvl, (lw, lh) in enumerate(dims):
        img = images[lvl] if images else make_image(rng, lw, lh)
        if fmt == CMPR:
            blob, exp = encode_cmpr(img, lw, lh, rng)
        elif fmt == BC1_PC:
            blob, exp = encode_bc1(img, lw, lh, rng)
        elif fmt == R8_PC:
            blob = bytes(img[y][x][0] for y in range(lh) for x in range(lw))
            exp = [(v, v, v, v) for v in blob]
        elif fmt == RG8_PC:
            blob = b"".join(bytes(img[y][x][:2]) for y in range(lh) for x in range(lw))
            exp = [(blob[2 * k],) * 3 + (blob[2 * k + 1],) for k in range(lw * lh)]
        elif fmt == RGBA8_PC:
            blob = b"".join(bytes(img[y][x]) for y in range(lh) for x in range(lw))
            exp = []
        else:
            blob, exp = encode_simple(fmt, img, lw, lh, rng)
        data += blob
        levels.append(exp)
        case.expected += exp
    case.data = bytes(data)
    if fmt in (C4, C8, C14X2):
        case.out_fmt = WGPU_R16SINT
    if fmt in (I4, I8, IA4, IA8, RGB565, RGB5A3, RGBA8, CMPR):
        case.arbitrary = int(hand_made(levels, dims)) if mips >= 2 else 0
    return case, levels


def tlut_bytes(rng, tlut_fmt, n, specials=()):
    words = list(specials) + [rng.randrange(0x10000) for _ in range(n - len(specials))]
    return words, struct.pack(">%dH" % n, *words)


def tlut_colour(tlut_fmt, word):
    if tlut_fmt == 0:
        return (word & 255,) * 3 + (word >> 8,)
    return from565(word) if tlut_fmt == 1 else from5a3(word)


def palette_case(rng, name, fmt, w, h, mips, tlut_fmt, entries):
    case, levels = chain_case(rng, name, fmt, w, h, mips, FLAG_PALETTED)
    words, case.palette = tlut_bytes(rng, tlut_fmt, entries)
    case.tlut_fmt, case.entries, case.out_fmt = tlut_fmt, entries, WGPU_RGBA8
    colour = lambda i: tlut_colour(tlut_fmt, words[i]) if i < entries else (0, 0, 0, 0)
    rgba_levels = [[colour(i) for i in lvl] for lvl in levels]
    case.expected = [t for lvl in rgba_levels for t in lvl]
    case.arbitrary = int(hand_made(rgba_levels, level_dims(w, h, mips)))
    return case


def build_cases():
    rng = random.Random(0x51C0FFEE)
    cases = []
    shapes = [(8, 8, 1), (13, 7, 1), (1, 1, 1), (2, 2, 1), (16, 16, 5), (20, 12, 3), (3, 5, 3), (64, 32, 2)]
    for fmt in (I4, I8, IA4, IA8, RGB565, RGB5A3, RGBA8, CMPR, C4, C8, C14X2):
        for w, h, mips in shapes:
            cases.append(chain_case(rng, "fmt%d_%dx%d_m%d" % (fmt, w, h, mips), fmt, w, h, mips)[0])
    for fmt, flags in ((R8_PC, 0), (RG8_PC, 0), (BC1_PC, 0)):
        for w, h, mips in ((8, 8, 1), (13, 7, 3), (1, 1, 1), (2, 3, 2)):
            cases.append(chain_case(rng, "pc%x_%dx%d_m%d" % (fmt, w, h, mips), fmt, w, h, mips, flags)[0])

    # Formats the device samples directly: no bytes, the stated format.
    for fmt, flags, out in ((R8_PC, FLAG_SWIZZLE, WGPU_R8), (RG8_PC, FLAG_SWIZZLE, WGPU_RG8),
                            (RGBA8_PC, 0, WGPU_RGBA8), (BC1_PC, FLAG_BC, WGPU_BC1)):
        case = chain_case(rng, "pass%x" % fmt, fmt, 8, 8, 2, flags)[0]
        case.out_fmt, case.expected = out, []
        cases.append(case)

    # RGB5A3 edge words, in the first tile of a 4x4 level.
    edge = Case("rgb5a3_edges", RGB5A3, 4, 4, 1)
    words = [0x7FFF, 0x0000, 0x8000, 0xFFFF, 0x7000, 0x0FFF, 0x8421, 0x1234] + [rng.randrange(0x10000) for _ in range(8)]
    edge.data = struct.pack(">16H", *words)
    edge.expected = [from5a3(wd) for wd in words]
    edge.arbitrary = 0
    cases.append(edge)

    # C14X2 word 0xFFFF is index 0x3FFF, far past any palette.
    c14 = Case("c14x2_top_index", C14X2, 4, 4, 1)
    words = [0xFFFF, 0xC000, 0x3FFF, 0x0001] + [rng.randrange(0x10000) for _ in range(12)]
    c14.data = struct.pack(">16H", *words)
    c14.expected = [wd & 0x3FFF for wd in words]
    c14.out_fmt = WGPU_R16SINT
    cases.append(c14)

    # Palette textures, including indices past the palette's end.
    cases.append(palette_case(rng, "pal_c4_ia8", C4, 13, 9, 2, 0, 12))
    cases.append(palette_case(rng, "pal_c8_565_16", C8, 16, 8, 1, 1, 16))
    cases.append(palette_case(rng, "pal_c8_5a3", C8, 9, 5, 3, 2, 200))
    cases.append(palette_case(rng, "pal_c14x2_5a3", C14X2, 7, 6, 2, 2, 300))

    # Palette rows alone.
    for tlut_fmt, gx in ((0, IA8), (1, RGB565), (2, RGB5A3)):
        case = Case("tlut_%d" % tlut_fmt, gx, 0, 1, 1, FLAG_TLUT)
        words, case.data = tlut_bytes(rng, tlut_fmt, 37, (0x7FFF, 0x0000, 0x8000, 0xFFFF))
        case.w, case.entries = 37, 37
        case.expected = [tlut_colour(tlut_fmt, wd) for wd in words]
        cases.append(case)

    # A chain made by box filtering scores 0; painted levels are hand-made.
    base = make_image(rng, 32, 32)
    images, flat, prev = [base], [p for row in base for p in row], (32, 32)
    for lw, lh in level_dims(32, 32, 6)[1:]:
        flat = box_filter(flat, prev[0], prev[1], lw, lh)
        images.append([flat[y * lw:(y + 1) * lw] for y in range(lh)])
        prev = (lw, lh)
    filtered = chain_case(rng, "mips_box_filtered", RGBA8, 32, 32, 6, images=images)[0]
    assert filtered.arbitrary == 0
    cases.append(filtered)
    painted = chain_case(rng, "mips_painted", RGBA8, 32, 32, 6)[0]
    assert painted.arbitrary == 1
    cases.append(painted)

    # Registers may ask for more levels than the size has: the chain ends at
    # 1x1 and its data holds the full chain only.
    for fmt, w, h in ((RGB565, 8, 4), (I4, 4, 4), (CMPR, 16, 16)):
        full = max(w, h).bit_length()
        case = chain_case(rng, "past_chain_%d_%dx%d" % (fmt, w, h), fmt, w, h, full)[0]
        case.asked = 11
        cases.append(case)
    return cases


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cases = build_cases()
    with open(sys.argv[1], "wb") as f:
        f.write(b"GXGOLD1\0" + struct.pack("<I", len(cases)))
        for case in cases:
            case.write(f)


if __name__ == "__main__":
    main()
