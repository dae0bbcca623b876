#!/usr/bin/env python3
"""Reference model of AX voice rendering, for golden output.

Written from the voice-rendering rules alone (sample decoding, loops, the
three resamplers, envelope, volume ramps and the polyphase filter table), with
nothing taken from the C++ mixer. It builds a table of single-voice cases,
renders each through a few 160-sample lists the way the mixer's voice walk
does, and writes:

  <out>.json  the cases (parameter block words, ARAM bytes) and, per list,
              the nine mix buses plus the parameter block after the last list
  <out>.bin   the whole filter table, 64 x 128 x 32 little-endian s32

Usage: ax_reference.py OUT_BASE   (python3 standard library only)
"""

import json
import math
import random
import struct
import sys

SAMPLES = 160
SUBFRAME = 32
SETS, PHASES, TAPS = 64, 128, 32
Q23 = 1 << 23

# Parameter block word numbers.
W_RESAMPLER, W_SELECT, W_STATE, W_LOOPKIND = 4, 5, 7, 8
W_VOL = 9
W_LASTC = 41
W_ENV, W_ENVD = 50, 51
W_LOOPFLAG, W_FORMAT = 55, 56
W_LOOP, W_END, W_CUR = 57, 59, 61
W_COEF = 63
W_PS, W_H1, W_H2 = 80, 81, 82
W_RATIO, W_POS = 83, 85
W_NEWEST = 86
W_LPS, W_LH1, W_LH2 = 90, 91, 92

PAIR_BUS = [0, 1, 3, 4, 6, 7, 8, 2, 5]
LASTC_BUS = [0, 3, 6, 1, 4, 7, 2, 5, 8]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def c_round(x):
    """C's lround: halves away from zero (Python's round() goes to even)."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def c_div(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def build_table():
    table = []
    for b in range(SETS):
        c = (b + 1) / 64.0
        rows = []
        for p in range(PHASES):
            h = []
            for t in range(TAPS):
                x = t - (15 + p / 128.0)
                w = 0.42 + 0.5 * math.cos(2 * math.pi * x / 32) + 0.08 * math.cos(4 * math.pi * x / 32)
                if abs(x * c) < 1e-12:
                    s = 1.0
                else:
                    s = math.sin(math.pi * x * c) / (math.pi * x * c)
                h.append(s * c * w)
            total = 0.0
            for v in h:  # left to right, no compensated summation
                total += v
            q = [c_round(v / total * 8388608) for v in h]
            q[16] += Q23 - sum(q)
            rows.append(q)
        table.append(rows)
    return table


def filter_set(select, kind, ratio):
    cutoff = 0x8000 if select == 0 else 0xCCCC if select == 1 else 0x10000
    if kind != 2 and ratio > 0x10000:
        cutoff = cutoff * 0x10000 // ratio
    return 0 if cutoff < 0x400 else (cutoff >> 10) - 1


class Voice:
    """Host state of one voice that survives between lists."""

    def __init__(self):
        self.hist = [0] * 32
        self.widx = 0
        self.last_cur = 0
        self.valid = False


def u32(words, i):
    return (words[i] << 16) | words[i + 1]


def set_u32(words, i, v):
    words[i] = (v >> 16) & 0xFFFF
    words[i + 1] = v & 0xFFFF


class ListRun:
    """One voice through one list of 160 output samples."""

    def __init__(self, pb, voice, aram, table):
        self.pb, self.voice, self.aram, self.table = pb, voice, aram, table
        self.kind = pb[W_RESAMPLER]
        self.pos = pb[W_POS]
        self.fmt = pb[W_FORMAT]
        self.loop = u32(pb, W_LOOP)
        self.end = u32(pb, W_END)
        self.cur = u32(pb, W_CUR)
        self.ps = pb[W_PS]
        self.h1 = s16(pb[W_H1])
        self.h2 = s16(pb[W_H2])
        self.ended = False
        self.lastc = [0] * 9

    def fetch(self):
        if self.ended:
            return 0
        a, ram, pb = self.cur, self.aram, self.pb
        if self.fmt == 25:
            b = ram[a & 0xFFFFFF]
            smp = (b - 256 if b >= 128 else b) * 256
        elif self.fmt == 10:
            i = (a & 0x7FFFFF) * 2
            smp = s16((ram[i] << 8) | ram[i + 1])
        elif self.fmt == 0:
            if a & 0xF == 0:
                self.ps = ram[(a >> 1) & 0xFFFFF8]
                a |= 2
            byte = ram[(a >> 1) & 0xFFFFFF]
            nib = byte & 0xF if a & 1 else byte >> 4
            if nib >= 8:
                nib -= 16
            k = (self.ps >> 4) & 7
            scale = self.ps & 15
            c1 = s16(pb[W_COEF + 2 * k])
            c2 = s16(pb[W_COEF + 2 * k + 1])
            v = s32(c1 * self.h1 + c2 * self.h2 + ((nib << scale) << 11) + 1024) >> 11
            smp = clamp(v, -32768, 32767)
            self.h2, self.h1 = self.h1, smp
        else:
            smp = 0
        if a != self.end:
            a = (a + 1) & 0xFFFFFFFF
        elif pb[W_LOOPFLAG] == 0:
            self.ended = True
        else:
            if self.fmt == 0:
                if pb[W_LOOPKIND] != 0:
                    self.ps = ram[(self.loop >> 1) & 0xFFFFF8]
                else:
                    self.ps = pb[W_LPS]
                    self.h1 = s16(pb[W_LH1])
                    self.h2 = s16(pb[W_LH2])
            a = self.loop
        self.cur = a
        return smp

    def push(self, smp):
        v = self.voice
        v.hist[v.widx & 31] = smp
        v.widx = (v.widx + 1) & 0xFFFFFFFF

    def subframe(self, k, buses):
        pb, v = self.pb, self.voice
        ratio = u32(pb, W_RATIO)
        step = 0x10000 if self.kind == 2 else ratio
        rows = self.table[filter_set(pb[W_SELECT], self.kind, ratio)]
        for j in range(SUBFRAME):
            self.pos = (self.pos + step) & 0xFFFFFFFF
            while self.pos >= 0x10000:
                self.pos -= 0x10000
                self.push(self.fetch())
            newest = v.hist[(v.widx - 1) & 31]
            if self.kind == 2:
                y = newest
            elif self.kind == 1:
                a = v.hist[(v.widx - 2) & 31]
                y = a + c_div(self.pos * (newest - a), 65536)
            else:
                row = rows[self.pos >> 9]
                acc = 0
                for t in range(TAPS):
                    acc += v.hist[(v.widx + t) & 31] * row[t]
                y = clamp(s32(acc >> 23), -32768, 32767)
            env = pb[W_ENV]
            y = s32(y * env) >> 15
            pb[W_ENV] = clamp(env + s16(pb[W_ENVD]), 0, 0x7FFF)
            for i in range(9):
                vol, dv = pb[W_VOL + 2 * i], s16(pb[W_VOL + 2 * i + 1])
                if vol == 0 and dv == 0:
                    continue
                c = s32(y * vol) >> 15
                bus = PAIR_BUS[i]
                buses[bus][k * SUBFRAME + j] = s32(buses[bus][k * SUBFRAME + j] + c)
                self.lastc[bus] = c
                pb[W_VOL + 2 * i] = clamp(vol + dv, 0, 0xFFFF)

    def export(self):
        pb, v = self.pb, self.voice
        if self.ended:
            pb[W_STATE] = 0
        set_u32(pb, W_CUR, self.cur)
        v.last_cur = self.cur
        pb[W_PS] = self.ps & 0xFFFF
        pb[W_H1] = self.h1 & 0xFFFF
        pb[W_H2] = self.h2 & 0xFFFF
        pb[W_POS] = self.pos & 0xFFFF
        for i in range(4):
            pb[W_NEWEST + i] = v.hist[(v.widx + 28 + i) & 31] & 0xFFFF
        for i in range(9):
            pb[W_LASTC + i] = clamp(self.lastc[LASTC_BUS[i]], -32768, 32767) & 0xFFFF


def run_list(pb, voice, aram, table):
    """One list with one voice and no parameter updates; buses start at 0."""
    buses = [[0] * SAMPLES for _ in range(9)]
    if pb[W_STATE] != 1:
        return buses
    if not voice.valid or u32(pb, W_CUR) != voice.last_cur:
        voice.hist, voice.widx, voice.last_cur, voice.valid = [0] * 32, 0, 0, True
    run = ListRun(pb, voice, aram, table)
    for k in range(SAMPLES // SUBFRAME):
        run.subframe(k, buses)
    run.export()
    return buses


# ---------------------------------------------------------------------------
# The case table: one voice each, every format, loop mode, resampler,
# envelope and ramp the renderer knows.

COEFS = [(0, 0), (2048, 0), (0, 2048), (1024, 1024), (4096, -2048), (3584, -1536),
         (3072, -1024), (4608, -2560)]


def adpcm_data(rng, frames):
    out = bytearray()
    for _ in range(frames):
        out.append((rng.randrange(8) << 4) | rng.randrange(7))
        out.extend(rng.randrange(256) for _ in range(7))
    return bytes(out)


def pcm16_data(rng, count):
    out = bytearray()
    for i in range(count):
        v = int(20000 * math.sin(i * 0.21)) + rng.randrange(-3000, 3000)
        out.extend(struct.pack(">h", clamp(v, -32768, 32767)))
    return bytes(out)


def pcm8_data(rng, count):
    data = bytearray(rng.randrange(256) for _ in range(count))
    data[3] = 0x80  # the most negative sample
    return bytes(data)


def make_block(fmt, kind, ratio, select, cur, end, loop, looping, loop_kind=0,
               env=0x7FFF, env_delta=0, volumes=None, pos=0):
    pb = [0] * 94
    pb[W_STATE] = 1
    pb[W_FORMAT] = fmt
    pb[W_RESAMPLER] = kind
    set_u32(pb, W_RATIO, ratio)
    pb[W_SELECT] = select
    set_u32(pb, W_CUR, cur)
    set_u32(pb, W_END, end)
    set_u32(pb, W_LOOP, loop)
    pb[W_LOOPFLAG] = 1 if looping else 0
    pb[W_LOOPKIND] = loop_kind
    pb[W_ENV] = env
    pb[W_ENVD] = env_delta & 0xFFFF
    pb[W_POS] = pos
    if volumes is None:
        volumes = {0: (0x8000, 0), 1: (0x6000, 0), 2: (0x2000, 0)}
    for pair, (vol, dv) in volumes.items():
        pb[W_VOL + 2 * pair] = vol
        pb[W_VOL + 2 * pair + 1] = dv & 0xFFFF
    for k, (c1, c2) in enumerate(COEFS):
        pb[W_COEF + 2 * k] = c1 & 0xFFFF
        pb[W_COEF + 2 * k + 1] = c2 & 0xFFFF
    # ADPCM context at the start and for kind-0 loops.
    pb[W_PS], pb[W_H1], pb[W_H2] = 0x23, 100, (-50) & 0xFFFF
    pb[W_LPS], pb[W_LH1], pb[W_LH2] = 0x35, (-1200) & 0xFFFF, 800
    return pb


def cases():
    rng = random.Random(0x5153)
    out = []

    def add(name, offset, data, pb, lists=3):
        out.append({"name": name, "aram_offset": offset, "aram": data.hex(), "block": pb, "lists": lists})

    # ADPCM addresses count nibbles: byte offset x 2; frames are 16 nibbles.
    base = 0x10000
    n0 = base * 2
    add("adpcm_loop_context_polyphase", base, adpcm_data(rng, 40),
        make_block(0, 0, 0x10000, 2, cur=n0 + 2, end=n0 + 20 * 16 + 15, loop=n0 + 5 * 16 + 7,
                   looping=True, loop_kind=0))
    base = 0x20000
    n0 = base * 2
    add("adpcm_loop_header_linear_up", base, adpcm_data(rng, 12),
        make_block(0, 1, 0xC000, 2, cur=n0 + 16, end=n0 + 9 * 16 + 15, loop=n0 + 3 * 16 + 2,
                   looping=True, loop_kind=1))
    base = 0x30000
    n0 = base * 2
    add("adpcm_one_shot_polyphase_down_set20", base, adpcm_data(rng, 30),
        make_block(0, 0, 0x18000, 0, cur=n0 + 2, end=n0 + 21 * 16 + 5, loop=n0, looping=False))
    base = 0x38000
    n0 = base * 2
    add("adpcm_loop_polyphase_ratio_4_5", base, adpcm_data(rng, 120),
        make_block(0, 0, 0x48000, 2, cur=n0 + 2, end=n0 + 100 * 16 + 9, loop=n0 + 16 + 4,
                   looping=True, loop_kind=0))

    # 16-bit PCM addresses count halfwords.
    base = 0x40000
    w0 = base // 2
    add("pcm16_loop_no_resampler", base, pcm16_data(rng, 200),
        make_block(10, 2, 0x20000, 2, cur=w0 + 10, end=w0 + 150, loop=w0 + 40, looping=True))
    base = 0x48000
    w0 = base // 2
    add("pcm16_one_shot_polyphase_set24_tail", base, pcm16_data(rng, 100),
        make_block(10, 0, 0x20000, 1, cur=w0, end=w0 + 80, loop=w0, looping=False))
    base = 0x50000
    w0 = base // 2
    add("pcm16_loop_linear_fraction", base, pcm16_data(rng, 300),
        make_block(10, 1, 0x14000, 2, cur=w0 + 5, end=w0 + 290, loop=w0 + 100, looping=True,
                   pos=0x8000))
    add("pcm16_envelope_falls_to_zero", base, pcm16_data(rng, 300),
        make_block(10, 0, 0x10000, 2, cur=w0, end=w0 + 290, loop=w0 + 7, looping=True,
                   env=0x3000, env_delta=-0x70))
    add("pcm16_envelope_rises_to_limit", base, pcm16_data(rng, 300),
        make_block(10, 0, 0xE000, 1, cur=w0, end=w0 + 290, loop=w0 + 7, looping=True,
                   env=0x7F00, env_delta=3))
    ramps = {0: (0, 0x100), 1: (0xFFFF, 0), 2: (0x8000, -0x200), 3: (0xFF00, 0x40),
             4: (0x0100, -0x10), 5: (0x4000, 0x7FFF), 6: (0x1234, 0), 7: (0, -5), 8: (0x7000, 0x11)}
    add("pcm16_volume_ramps_all_buses", base, pcm16_data(rng, 300),
        make_block(10, 0, 0x10000, 2, cur=w0, end=w0 + 290, loop=w0 + 7, looping=True,
                   volumes=ramps))

    # 8-bit PCM addresses count bytes.
    base = 0x60000
    add("pcm8_loop_linear_up", base, pcm8_data(rng, 120),
        make_block(25, 1, 0x8000, 2, cur=base, end=base + 100, loop=base + 3, looping=True))
    base = 0x61000
    add("pcm8_one_shot_no_resampler", base, pcm8_data(rng, 400),
        make_block(25, 2, 0x10000, 2, cur=base, end=base + 300, loop=base, looping=False))

    # Odd ratios: the fraction walks through every one of the 128 filter
    # phases, and the linear path rounds negative slopes toward zero.
    base = 0x68000
    w0 = base // 2
    add("pcm16_loop_polyphase_odd_ratio_up", base, pcm16_data(rng, 300),
        make_block(10, 0, 0xB3A5, 1, cur=w0 + 3, end=w0 + 280, loop=w0 + 30, looping=True,
                   pos=0x1357))
    add("pcm16_loop_linear_odd_ratio", base, pcm16_data(rng, 300),
        make_block(10, 1, 0x12345, 2, cur=w0, end=w0 + 290, loop=w0 + 11, looping=True,
                   pos=0x0ACE))
    base = 0x70000
    n0 = base * 2
    add("adpcm_loop_polyphase_odd_ratio_down", base, adpcm_data(rng, 90),
        make_block(0, 0, 0x1A3C7, 0, cur=n0 + 2, end=n0 + 80 * 16 + 11, loop=n0 + 9 * 16 + 3,
                   looping=True, loop_kind=0, env=0x6000, env_delta=-3))

    base = 0x62000
    add("unknown_format_silence_walks", base, bytes(16),
        make_block(5, 0, 0x18000, 2, cur=base, end=base + 70, loop=base + 20, looping=True))
    add("ratio_zero_never_fetches", base, pcm8_data(rng, 16),
        make_block(25, 0, 0, 2, cur=base, end=base + 10, loop=base, looping=True), lists=2)

    # Steps of more than 32 inputs per output sample, looping across many
    # frames per sample, and ending so that the ended voice pays for at most
    # 32 zeros per sample.
    base = 0x78000
    n0 = base * 2
    add("adpcm_loop_polyphase_step_33", base, adpcm_data(rng, 120),
        make_block(0, 0, 0x210000, 2, cur=n0 + 2, end=n0 + 100 * 16 + 9, loop=n0 + 16 + 4,
                   looping=True, loop_kind=1))
    base = 0x7C000
    add("pcm8_one_shot_linear_step_40_ends", base, pcm8_data(rng, 400),
        make_block(25, 1, 0x280123, 2, cur=base, end=base + 390, loop=base, looping=False))
    return out


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: ax_reference.py OUT_BASE\n")
        return 2
    base = sys.argv[1]
    table = build_table()
    with open(base + ".bin", "wb") as f:
        for rows in table:
            for row in rows:
                f.write(struct.pack("<32i", *row))

    results = []
    for case in cases():
        aram = bytearray(0x1000000)
        data = bytes.fromhex(case["aram"])
        aram[case["aram_offset"]:case["aram_offset"] + len(data)] = data
        pb = list(case["block"])
        voice = Voice()
        lists = [run_list(pb, voice, aram, table) for _ in range(case["lists"])]
        results.append(dict(case, expected_buses=lists, expected_block=pb))
    with open(base + ".json", "w") as f:
        json.dump({"cases": results}, f)
    print("ax_reference: %d cases and the filter table written" % len(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
