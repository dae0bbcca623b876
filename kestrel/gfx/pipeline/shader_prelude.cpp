// The WGSL functions every GX module opens with: unaligned, byte-order-aware
// loads from the raw vertex stream and the vertex arrays (console data is
// big-endian; copied arrays may be host order), the GX vertex component and
// colour formats, and the TEV's 8-bit register wrap.
#include "kestrel/gfx/pipeline/shader_gen_state.h"

namespace kestrel::gfx::shader_gen {
namespace {

// Byte k of a word is bits 8k to 8k + 7: the buffer's bytes in memory order.
constexpr std::string_view kPrelude = R"(fn bswap32(v: u32, le: bool) -> u32 {
    return select(((v & 0xFFu) << 24u) | ((v & 0xFF00u) << 8u) | ((v >> 8u) & 0xFF00u) | (v >> 24u), v, le);
}

fn bswap16(v: u32, le: bool) -> u32 {
    return select(((v & 0xFFu) << 8u) | (v >> 8u), v, le);
}

fn load_word(p: ptr<storage, array<u32>>, word_idx: u32) -> u32 {
    if (word_idx < arrayLength(p)) {
        return p[word_idx];
    }
    return 0u;
}

fn load_u8(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    let word = load_word(p, byte_off / 4u);
    return (word >> ((byte_off & 3u) * 8u)) & 0xFFu;
}

fn load_u32_raw(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    let lo = load_word(p, byte_off >> 2u);
    if ((byte_off & 3u) == 0u) {
        return lo;
    }
    let hi = load_word(p, (byte_off >> 2u) + 1u);
    let shift = (byte_off & 3u) * 8u;
    return (lo >> shift) | (hi << (32u - shift));
}

fn load_u16(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    let sub = byte_off & 3u;
    let word = load_word(p, byte_off >> 2u);
    if (sub <= 2u) {
        return bswap16(extractBits(word, sub * 8u, 16u), le);
    }
    let next = load_word(p, (byte_off >> 2u) + 1u);
    return bswap16((word >> 24u) | ((next & 0xFFu) << 8u), le);
}

fn load_u24(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    let raw = load_u32_raw(p, byte_off) & 0xFFFFFFu;
    if (le) {
        return raw;
    }
    return ((raw & 0xFFu) << 16u) | (raw & 0xFF00u) | (raw >> 16u);
}

fn load_u32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return bswap32(load_u32_raw(p, byte_off), le);
}

fn load_f32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return bitcast<f32>(load_u32(p, byte_off, le));
}

fn raw_fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return load_u8(p, byte_off);
}

fn raw_fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32) -> vec2u {
    let sub = byte_off & 3u;
    let word = load_word(p, byte_off >> 2u);
    if (sub <= 2u) {
        return vec2u(extractBits(word, sub * 8u, 8u), extractBits(word, sub * 8u + 8u, 8u));
    }
    return vec2u(word >> 24u, load_word(p, (byte_off >> 2u) + 1u) & 0xFFu);
}

fn raw_fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32) -> vec3u {
    let v = load_u32_raw(p, byte_off);
    return vec3u(v & 0xFFu, (v >> 8u) & 0xFFu, (v >> 16u) & 0xFFu);
}

fn raw_fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32) -> vec4u {
    let v = load_u32_raw(p, byte_off);
    return vec4u(v & 0xFFu, (v >> 8u) & 0xFFu, (v >> 16u) & 0xFFu, v >> 24u);
}

fn raw_fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return load_u16(p, byte_off + 0u, le);
}

fn raw_fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2u {
    return vec2u(load_u16(p, byte_off + 0u, le), load_u16(p, byte_off + 2u, le));
}

fn raw_fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3u {
    return vec3u(load_u16(p, byte_off + 0u, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le));
}

fn raw_fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4u {
    return vec4u(load_u16(p, byte_off + 0u, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le),
                 load_u16(p, byte_off + 6u, le));
}

fn raw_fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return load_f32(p, byte_off + 0u, le);
}

fn raw_fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return vec2f(load_f32(p, byte_off + 0u, le), load_f32(p, byte_off + 4u, le));
}

fn raw_fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return vec3f(load_f32(p, byte_off + 0u, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le));
}

fn raw_fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(load_f32(p, byte_off + 0u, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le),
                 load_f32(p, byte_off + 12u, le));
}

fn fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(raw_fetch_u8_1(p, byte_off)) / f32(1u << frac);
}

fn fetch_s8_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(extractBits(bitcast<i32>(raw_fetch_u8_1(p, byte_off)), 0u, 8u)) / f32(1u << frac);
}

fn fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return vec2f(raw_fetch_u8_2(p, byte_off)) / f32(1u << frac);
}

fn fetch_s8_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return vec2f(extractBits(bitcast<vec2i>(raw_fetch_u8_2(p, byte_off)), 0u, 8u)) / f32(1u << frac);
}

fn fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return vec3f(raw_fetch_u8_3(p, byte_off)) / f32(1u << frac);
}

fn fetch_s8_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return vec3f(extractBits(bitcast<vec3i>(raw_fetch_u8_3(p, byte_off)), 0u, 8u)) / f32(1u << frac);
}

fn fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u8_4(p, byte_off)) / f32(1u << frac);
}

fn fetch_s8_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return vec4f(extractBits(bitcast<vec4i>(raw_fetch_u8_4(p, byte_off)), 0u, 8u)) / f32(1u << frac);
}

fn fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(raw_fetch_u16_1(p, byte_off, le)) / f32(1u << frac);
}

fn fetch_s16_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(extractBits(bitcast<i32>(raw_fetch_u16_1(p, byte_off, le)), 0u, 16u)) / f32(1u << frac);
}

fn fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return vec2f(raw_fetch_u16_2(p, byte_off, le)) / f32(1u << frac);
}

fn fetch_s16_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return vec2f(extractBits(bitcast<vec2i>(raw_fetch_u16_2(p, byte_off, le)), 0u, 16u)) / f32(1u << frac);
}

fn fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return vec3f(raw_fetch_u16_3(p, byte_off, le)) / f32(1u << frac);
}

fn fetch_s16_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return vec3f(extractBits(bitcast<vec3i>(raw_fetch_u16_3(p, byte_off, le)), 0u, 16u)) / f32(1u << frac);
}

fn fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u16_4(p, byte_off, le)) / f32(1u << frac);
}

fn fetch_s16_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return vec4f(extractBits(bitcast<vec4i>(raw_fetch_u16_4(p, byte_off, le)), 0u, 16u)) / f32(1u << frac);
}

fn fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return raw_fetch_f32_1(p, byte_off, le);
}

fn fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return raw_fetch_f32_2(p, byte_off, le);
}

fn fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return raw_fetch_f32_3(p, byte_off, le);
}

fn fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return raw_fetch_f32_4(p, byte_off, le);
}

fn fetch_rgb565(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 11u) & 0x1Fu) / 31.0, f32((v >> 5u) & 0x3Fu) / 63.0, f32(v & 0x1Fu) / 31.0, 1.0);
}

fn fetch_rgb8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_3(p, byte_off)), 255.0) / 255.0;
}

fn fetch_rgbx8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_4(p, byte_off).xyz), 255.0) / 255.0;
}

fn fetch_rgba4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 12u) & 0xFu), f32((v >> 8u) & 0xFu), f32((v >> 4u) & 0xFu), f32(v & 0xFu)) / 15.0;
}

fn fetch_rgba6(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u24(p, byte_off, le);
    return vec4f(f32((v >> 18u) & 0x3Fu), f32((v >> 12u) & 0x3Fu), f32((v >> 6u) & 0x3Fu), f32(v & 0x3Fu)) / 63.0;
}

fn fetch_rgba8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u8_4(p, byte_off)) / 255.0;
}

fn tev_overflow_f32(in: f32) -> f32 {
    let byte_space = in * 255.0;
    return (byte_space - floor(byte_space / 256.0) * 256.0) / 255.0;
}

fn tev_overflow_vec3f(in: vec3f) -> vec3f {
    let byte_space = in * 255.0;
    return (byte_space - floor(byte_space / 256.0) * 256.0) / 255.0;
}

fn tev_overflow_vec4f(in: vec4f) -> vec4f {
    let byte_space = in * 255.0;
    return (byte_space - floor(byte_space / 256.0) * 256.0) / 255.0;
}

)";

}  // namespace

// The view covers a string literal, so it stays valid for the whole run. In the text, reads past
// the end of a buffer give 0. load_u32_raw returns early on aligned offsets, because there the
// second shift would be by 32, which WGSL masks to 0, and would mix in the next word. The signed
// fetches sign-extend before dividing by 2^frac: byte 0x80 with frac 6 gives -128 / 64 = -2. The
// 8-bit fetches accept le only for a uniform signature. The TEV wrap works modulo 256: 256/255
// becomes 0 and -1/255 becomes 1.
std::string_view prelude() { return kPrelude; }

}  // namespace kestrel::gfx::shader_gen
