#!/usr/bin/env python3
"""Expected audio of the sample game, for its WAV dump.

Models what the sample's command lists ask of the DSP, from the command-list
rules and the voice-rendering model in ax_reference.py (nothing taken from the
C++ mixer): each 160-frame list clears the output, zeroes the nine buses,
renders the one voice (the sound file as looping 16-bit PCM at ARAM 0, no
resampling, main left and right at 0x6000), adds the game's square tone to
the main buses at 0x4000, and outputs the main buses. The audio DMA hands each
output block to the WAV dump with the guest's (R + S, L - S) frame halves
swapped, so the dump holds (L - S, R + S) as little-endian s16.

Usage: sample_audio_model.py SOUND_FILE LISTS OUT   (writes the frames, no header)
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ax_reference as ax  # noqa: E402

FRAMES = 160
VOICE_VOLUME = 0x6000
TONE_LEVEL, TONE_HALF_PERIOD, TONE_VOLUME = 4000, 32, 0x4000


def voice_block(samples):
    pb = [0] * 94
    pb[ax.W_STATE] = 1
    pb[ax.W_FORMAT] = 10
    pb[ax.W_RESAMPLER] = 2
    ax.set_u32(pb, ax.W_RATIO, 0x10000)
    ax.set_u32(pb, ax.W_CUR, 0)
    ax.set_u32(pb, ax.W_LOOP, 0)
    ax.set_u32(pb, ax.W_END, samples - 1)
    pb[ax.W_LOOPFLAG] = 1
    pb[ax.W_ENV] = 0x7FFF
    pb[ax.W_VOL + 0] = VOICE_VOLUME  # pair 0: main left
    pb[ax.W_VOL + 2] = VOICE_VOLUME  # pair 1: main right
    return pb


def tone(n, j):
    return TONE_LEVEL if ((n * FRAMES + j) // TONE_HALF_PERIOD) % 2 else -TONE_LEVEL


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: sample_audio_model.py SOUND_FILE LISTS OUT\n")
        return 2
    sound = open(sys.argv[1], "rb").read()
    lists = int(sys.argv[2])
    aram = bytearray(0x1000000)
    aram[0:len(sound)] = sound
    table = ax.build_table()
    pb, voice = voice_block(len(sound) // 2), ax.Voice()
    out = bytearray()
    for n in range(lists):
        buses = ax.run_list(pb, voice, aram, table)
        for j in range(FRAMES):
            added = ax.s32(tone(n, j) * TONE_VOLUME) >> 15
            buses[0][j] = ax.s32(buses[0][j] + added)
            buses[1][j] = ax.s32(buses[1][j] + added)
        for j in range(FRAMES):
            left, right, surround = buses[0][j], buses[1][j], buses[2][j]
            s = ax.c_div(surround * 181, 256)
            out += struct.pack("<hh", ax.clamp(left - s, -32768, 32767), ax.clamp(right + s, -32768, 32767))
    with open(sys.argv[3], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
