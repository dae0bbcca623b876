// Texture and palette objects of the host GX API and the texture coordinate
// scale calls. Loading an object writes the console's registers together with
// an extension command carrying the host address of its data, its id and its
// version, which the texture cache uses to tell objects apart.
#include <algorithm>

#include "kestrel/gfx/texture/block_info.h"
#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/bits.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_log.h"

using namespace kestrel::gx;

namespace {

// Ids are unique for the life of the process and never 0.
uint32_t g_nextTexObjId = 1;
uint32_t g_nextTlutObjId = 1;

// After 0xFFFFFFFF is handed out the counter wraps to 0, and the next call stops with a fatal
// error instead of reusing an id.
uint32_t take_id(uint32_t& counter, const char* what) {
  if (counter == 0) Log.fatal("{} ID overflow", what);
  return counter++;
}

constexpr uint8_t kMinFilterCode[6] = {0, 4, 1, 5, 2, 6};
// Inverse of kMinFilterCode. Codes 3 and 7 are not produced by that table and read back as filter
// 0.
constexpr uint8_t kMinFilterFromCode[8] = {0, 2, 4, 0, 1, 3, 5, 0};

uint32_t min_filter_code(uint32_t filter) { return filter < 6 ? kMinFilterCode[filter] : 0; }

// Signed 1/32 units, clamped to [-4, 3.99].
uint32_t lod_bias_byte(float bias) {
  // Without this cut a bias of 4 would become 128, which reads back as -4 in a signed byte. In
  // range, -0.5 becomes -16, stored as 0xF0.
  if (bias > 3.99f) return 127;
  return static_cast<uint32_t>(static_cast<int32_t>(std::max(bias, -4.0f) * 32.0f)) & 0xFF;
}

// 1/16 units, clamped to [0, 10].
uint32_t lod_byte(float lod) {
  if (lod > 10.0f) return 160;
  // The fraction is truncated, so 2.5 gives 40 and 0.3 gives 4. A NaN fails both comparisons and
  // gives 0.
  return static_cast<uint32_t>((lod > 0.0f ? lod : 0.0f) * 16.0f);
}

struct TexRegisters {
  uint8_t mode0, mode1, image0, image1, image2, image3, tlut;
};

// Maps 0-3 use the block at 0x80 and maps 4-7 the one at 0xA0, with one register of each kind per
// map. Map 5 gives 0xA1, 0xA5, 0xA9, 0xAD, 0xB1, 0xB5 and 0xB9.
TexRegisters tex_registers(uint32_t map) {
  const uint8_t base = map < 4 ? 0x80 : 0xA0;
  const uint8_t m = static_cast<uint8_t>(map & 3);
  return {static_cast<uint8_t>(base + m),        static_cast<uint8_t>(base + 0x04 + m),
          static_cast<uint8_t>(base + 0x08 + m), static_cast<uint8_t>(base + 0x0C + m),
          static_cast<uint8_t>(base + 0x10 + m), static_cast<uint8_t>(base + 0x14 + m),
          static_cast<uint8_t>(base + 0x18 + m)};
}

// An object does not know its map until it is loaded, so the register number in the top byte is
// filled in at that point. This is why loading needs a mutable object, and why one object can be
// loaded to several maps in turn.
void set_register_number(uint32_t& image, uint8_t reg) { set_field(image, 24, 8, reg); }

void write_tex_registers(GXTexObj& obj, uint32_t map) {
  const TexRegisters r = tex_registers(map);
  set_register_number(obj.mode0, r.mode0);
  set_register_number(obj.mode1, r.mode1);
  set_register_number(obj.image0, r.image0);
  set_register_number(obj.image3, r.image3);
  enc::bp(obj.mode0);
  enc::bp(obj.mode1);
  enc::bp(obj.image0);
  // These two registers are written as zero, as the host data is described by write_load_texobj
  // instead.
  enc::bp(r.image1, 0);
  enc::bp(r.image2, 0);
  enc::bp(obj.image3);
  // Flag 2 marks a texture without a palette; GXInitTexObjCI clears it.
  if (!(obj.flags & 2)) enc::bp(r.tlut, obj.tlutName & 0x3FF);  // colour-indexed
}

// The fields form a plain byte sequence, so their order and widths must match what the reader of
// this command expects.
void write_load_texobj(const GXTexObj& obj, uint32_t map) {
  enc::ext(GX_KESTREL_LOAD_TEXOBJ);
  enc::u8(static_cast<uint8_t>(map));
  enc::u64(obj.data);
  // The register field holds the size less one in 10 bits, while the object keeps the full size.
  // The field is only a fallback for an object whose width is 0: a stored 639 yields 640.
  enc::u32(obj.width != 0 ? obj.width : (obj.image0 & 0x3FF) + 1);
  enc::u32(obj.height != 0 ? obj.height : ((obj.image0 >> 10) & 0x3FF) + 1);
  // 0xFFFFFFFF marks an object without a full format, for which the four bits in the register word
  // are used.
  enc::u32(obj.format != 0xFFFFFFFFu ? obj.format : (obj.image0 >> 20) & 0xF);
  enc::u32(obj.tlutName);
  enc::u8(obj.flags & 1);
  enc::u32(obj.id);
  enc::u32(obj.version);
}

void write_scale_if_manual(uint32_t coord) {
  // Coordinates without manual scale send nothing here; the change stays in the shadow words.
  if (!(g_gxShadow.manualScaleMask >> coord & 1)) return;
  enc::bp(g_gxShadow.suTs0[coord]);
  enc::bp(g_gxShadow.suTs1[coord]);
}

}  // namespace

void GXInitTexObj(GXTexObj* obj, const void* data, uint16_t width, uint16_t height, uint32_t format,
                  uint32_t wrapS, uint32_t wrapT, bool mipmap) {
  *obj = GXTexObj{};
  // Starts with the magnification bit set and minification code 6 with mipmaps or 4 without, which
  // read back as filters 5 and 1.
  obj->mode0 = (wrapS & 3) | (wrapT & 3) << 2 | 0x10 | uint32_t{mipmap ? 6u : 4u} << 5;
  if (mipmap) {
    obj->flags |= 1;
    // The last level of the full chain; a 0x0 texture has one level.
    const uint32_t levels = std::max(kestrel::gfx::full_mip_count(width, height), 1u);
    // The maximum LOD is in 1/16 units, so a chain of 7 levels stores 96, read back as 6.0.
    set_field(obj->mode1, 8, 8, (levels - 1) * 16);
  }
  // Only the low four bits of the format and ten bits of each size fit, so the full values are
  // kept beside this word. The 0xFF in the top byte is replaced with a real register number on
  // loading.
  obj->image0 = ((width - 1u) & 0x3FF) | ((height - 1u) & 0x3FF) << 10 | (format & 0xF) << 20 | 0xFFu << 24;
  obj->width = width;
  obj->height = height;
  obj->format = format;
  obj->tlutName = 0;
  obj->flags |= 2;
  // Each initialisation takes a new id, so reusing the same memory still yields a distinct object
  // for the cache.
  obj->id = take_id(g_nextTexObjId, "texObj");
  obj->version = 1;
  obj->data = reinterpret_cast<uintptr_t>(data);
}

void GXInitTexObjCI(GXTexObj* obj, const void* data, uint16_t width, uint16_t height,
                    uint32_t format, uint32_t wrapS, uint32_t wrapT, bool mipmap, uint32_t tlutName) {
  // This must come first, because it resets the whole object, including the palette name and the
  // flag changed below.
  GXInitTexObj(obj, data, width, height, format, wrapS, wrapT, mipmap);
  obj->tlutName = tlutName;
  obj->flags &= static_cast<uint8_t>(~2u);
}

void GXInitTexObjLOD(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter, float minLod,
                     float maxLod, float lodBias, bool biasClamp, bool edgeLod, uint32_t maxAniso) {
  uint32_t& m = obj->mode0;
  // Clears bits 4-21 in one go. The fields below leave out bits 17 and 18, which would otherwise
  // keep old contents.
  set_field(m, 4, 18, 0);
  set_field(m, 4, 1, magFilter == 1);
  set_field(m, 5, 3, min_filter_code(minFilter));
  // The register bit has the opposite sense of edgeLod; GXInitTexObjEdgeLOD and GXGetTexObjEdgeLOD
  // invert it too.
  set_field(m, 8, 1, !edgeLod);
  set_field(m, 9, 8, lod_bias_byte(lodBias));
  set_field(m, 19, 2, maxAniso);
  set_field(m, 21, 1, biasClamp);
  set_field(obj->mode1, 0, 16, lod_byte(minLod) | lod_byte(maxLod) << 8);
}

void GXInitTexObjData(GXTexObj* obj, const void* data) {
  obj->data = reinterpret_cast<uintptr_t>(data);
  // The id stays and the version grows, which marks new contents of the same object. Passing the
  // same pointer again also counts as a change.
  ++obj->version;
}

void GXInitTexObjWrapMode(GXTexObj* obj, uint32_t wrapS, uint32_t wrapT) {
  set_field(obj->mode0, 0, 2, wrapS);
  set_field(obj->mode0, 2, 2, wrapT);
}

void GXInitTexObjFilter(GXTexObj* obj, uint32_t minFilter, uint32_t magFilter) {
  set_field(obj->mode0, 4, 1, magFilter == 1);
  set_field(obj->mode0, 5, 3, min_filter_code(minFilter));
}

// This and the setters below only edit the object; the registers change at the next GXLoadTexObj.
void GXInitTexObjMinLOD(GXTexObj* obj, float lod) { set_field(obj->mode1, 0, 8, lod_byte(lod)); }
void GXInitTexObjMaxLOD(GXTexObj* obj, float lod) { set_field(obj->mode1, 8, 8, lod_byte(lod)); }
void GXInitTexObjLODBias(GXTexObj* obj, float bias) { set_field(obj->mode0, 9, 8, lod_bias_byte(bias)); }
void GXInitTexObjBiasClamp(GXTexObj* obj, bool on) { set_field(obj->mode0, 21, 1, on); }
void GXInitTexObjEdgeLOD(GXTexObj* obj, bool on) { set_field(obj->mode0, 8, 1, !on); }
void GXInitTexObjMaxAniso(GXTexObj* obj, uint32_t aniso) { set_field(obj->mode0, 19, 2, aniso); }
// The palette flag is left alone, so this does not turn a direct-colour texture into an indexed
// one.
void GXInitTexObjTlut(GXTexObj* obj, uint32_t tlutName) { obj->tlutName = tlutName; }
void GXInitTexObjUserData(GXTexObj* obj, uint64_t value) { obj->userData = value; }
uint64_t GXGetTexObjUserData(const GXTexObj* obj) { return obj->userData; }

uint32_t GXGetTexObjMinFilt(const GXTexObj* obj) { return kMinFilterFromCode[bits(obj->mode0, 5, 3)]; }
uint32_t GXGetTexObjMagFilt(const GXTexObj* obj) { return bits(obj->mode0, 4, 1); }
// Reads back the stored 1/16 steps, so 0.3 set earlier returns 0.25.
float GXGetTexObjMinLOD(const GXTexObj* obj) { return static_cast<float>(bits(obj->mode1, 0, 8)) * 0.0625f; }
float GXGetTexObjMaxLOD(const GXTexObj* obj) { return static_cast<float>(bits(obj->mode1, 8, 8)) * 0.0625f; }
float GXGetTexObjLODBias(const GXTexObj* obj) {
  // The byte is signed: 0xF0 extends to -16 and gives -0.5.
  return static_cast<float>(sign_extend(bits(obj->mode0, 9, 8), 8)) * 0.03125f;
}
bool GXGetTexObjBiasClamp(const GXTexObj* obj) { return bits(obj->mode0, 21, 1) != 0; }
bool GXGetTexObjEdgeLOD(const GXTexObj* obj) { return bits(obj->mode0, 8, 1) == 0; }
uint32_t GXGetTexObjMaxAniso(const GXTexObj* obj) { return bits(obj->mode0, 19, 2); }

void GXGetTexObjLODAll(const GXTexObj* obj, uint32_t* minFilter, uint32_t* magFilter,
                       float* minLod, float* maxLod, float* lodBias, bool* biasClamp,
                       bool* edgeLod, uint32_t* maxAniso) {
  *minFilter = GXGetTexObjMinFilt(obj);
  *magFilter = GXGetTexObjMagFilt(obj);
  *minLod = GXGetTexObjMinLOD(obj);
  *maxLod = GXGetTexObjMaxLOD(obj);
  *lodBias = GXGetTexObjLODBias(obj);
  *biasClamp = GXGetTexObjBiasClamp(obj);
  *edgeLod = GXGetTexObjEdgeLOD(obj);
  *maxAniso = GXGetTexObjMaxAniso(obj);
}

void GXLoadTexObj(GXTexObj* obj, uint32_t map) {
  if (map >= 8) {
    Log.error("GXLoadTexObj: texture map {} has no registers", map);
    return;
  }
  // Must run before the copies below, since it puts the register numbers into the words that the
  // shadow then keeps.
  write_tex_registers(*obj, map);
  g_gxShadow.texImage0[map] = obj->image0;
  g_gxShadow.texMode0[map] = obj->mode0;
  // The size in image0 may differ from the last texture on this map, so the coordinate scales are
  // marked as stale.
  g_gxShadow.dirty |= kApiDirtyTexCoordScale;
  write_load_texobj(*obj, map);
}

void GXInitTlutObj(GXTlutObj* obj, const void* data, uint32_t format, uint16_t entries) {
  *obj = GXTlutObj{};
  obj->data = reinterpret_cast<uintptr_t>(data);
  obj->format = format;
  obj->entries = entries;
  // The top byte is the register number, 0x64, so GXLoadTlut can send the word as it is.
  obj->loadWord = 0x64000000;
  obj->id = take_id(g_nextTlutObjId, "tlutObj");
  obj->version = 1;
}

void GXInitTlutObjData(GXTlutObj* obj, const void* data) {
  obj->data = reinterpret_cast<uintptr_t>(data);
  // As with textures, the id is kept and the version tells the cache that the palette changed.
  ++obj->version;
}

void GXLoadTlut(const GXTlutObj* obj, uint32_t name) {
  write_texture_state_flush();
  enc::bp(obj->loadWord);
  // Counts above 1024 wrap in the 10-bit field; the extension command below
  // carries the whole count.
  enc::bp(0x65, (name & 0x3FF) | ((obj->entries - 1u) & 0x3FF) << 10);
  // The palette load registers are bracketed by a flush on either side, and the order must be
  // kept.
  write_texture_state_flush();
  enc::ext(GX_KESTREL_LOAD_TLUT);
  enc::u8(static_cast<uint8_t>(name));
  enc::u64(obj->data);
  enc::u32(obj->format);
  enc::u16(obj->entries);
  enc::u32(obj->id);
  enc::u32(obj->version);
}

void GXSetTexCoordScaleManually(uint32_t coord, bool enable, uint16_t ss, uint16_t ts) {
  coord &= 7;
  if (enable) {
    g_gxShadow.manualScaleMask |= static_cast<uint8_t>(1u << coord);
  } else {
    // Only the mode bit is cleared; the size last set stays in the shadow words.
    g_gxShadow.manualScaleMask &= static_cast<uint8_t>(~(1u << coord));
    return;  // scaled automatically again at the next flush
  }
  // Sizes are stored less one, so 256 becomes 255. Bits 16-19 hold the bias, wrap and offset
  // switches of other setters and are kept.
  set_field(g_gxShadow.suTs0[coord], 0, 16, ss - 1u);
  set_field(g_gxShadow.suTs1[coord], 0, 16, ts - 1u);
  write_scale_if_manual(coord);
}

void GXSetTexCoordCylWrap(uint32_t coord, bool sOn, bool tOn) {
  coord &= 7;
  set_field(g_gxShadow.suTs0[coord], 17, 1, sOn);
  set_field(g_gxShadow.suTs1[coord], 17, 1, tOn);
  // The switches are always recorded, but sent at once only for a manually scaled coordinate.
  write_scale_if_manual(coord);
}

void GXSetTexCoordBias(uint32_t coord, bool sOn, bool tOn) {
  coord &= 7;
  set_field(g_gxShadow.suTs0[coord], 16, 1, sOn);
  set_field(g_gxShadow.suTs1[coord], 16, 1, tOn);
  write_scale_if_manual(coord);
}
