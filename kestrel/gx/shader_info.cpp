/*
 * Works out from a ShaderConfig which registers, textures, coordinates, matrices and colour
 * channels its shader needs, and how many uniform bytes they take. build_shader_info runs the TEV
 * stages, then their indirect parts, then the texgens; each pass adds to masks that later steps
 * read, so the order matters. validate_shader_config separately reports setups that are undefined
 * on console, with dump_shader_config supplying the text. The only state kept between calls is the
 * warning count.
 */
#include "kestrel/gx/shader_info.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gx/gx_log.h"

namespace kestrel::gx {
namespace {

constexpr uint32_t kNoStage = 255;   // texMap, texCoord or channel not in use
constexpr uint32_t kIdentityPostMtx = 125;
constexpr uint32_t kTexGenSrcNone = 21;
constexpr uint32_t kTexGenSrcColor0 = 19, kTexGenSrcColor1 = 20;

// Indices come from configurations that may have been stored by an older run:
// one outside its mask is ignored rather than shifted past the word.
void set_bit(uint32_t& mask, uint32_t index, uint32_t limit) {
  if (index < limit) mask |= 1u << index;
}

bool is_bump_texgen(const TexGenConfig& texGen) { return texGen.type >= 2 && texGen.type <= 9; }

// The zero and bump channels carry no vertex colour, so they must not claim a colour channel.
bool has_color_channel(uint32_t channel) {
  return channel != GX_COLOR_ZERO && channel != GX_ALPHA_BUMP && channel != GX_ALPHA_BUMPN &&
         channel != kNoStage && channel <= GX_COLOR1A1;
}

// Applies one TEV stage to the shared masks. Stages must run in order, because tevRegWriteMask
// carries what earlier stages wrote into the later ones.
struct StageRules {
  ShaderInfo& info;
  const TevStageConfig& stage;

  void read_register(uint32_t reg) {
    // A register is loaded from state only if it is read before being written. If stage 0 writes
    // register 1 and stage 1 reads it, no load bit is set.
    if (!(info.tevRegWriteMask & 1u << reg)) info.tevRegLoadMask |= 1u << reg;
  }
  void read_texture() {
    if (stage.texMap == kNoStage) return;
    // texCoord may be kNoStage here; set_bit drops it because 255 is not below 8.
    set_bit(info.texCoordMask, stage.texCoord, 8);
    set_bit(info.sampledTextureMask, stage.texMap, 8);
  }
  void read_rasterised() {
    if (has_color_channel(stage.channel))
      info.colorChannelMask |= 1u << color_channel_index(static_cast<GXChannelID>(stage.channel));
  }
  void color_input(uint32_t input) {
    if (input <= 7) {
      // Colour inputs come in pairs per register, its colour and its alpha, so input 5 reads
      // register 2.
      read_register(input / 2);
    } else if (input <= 9) {
      read_texture();
    } else if (input <= 11) {
      read_rasterised();
    } else if (input == 14 && stage.kcSel >= 12 && stage.kcSel <= 31) {
      // The remainder picks the constant register: selection 14 gives 2 and 29 gives 1. Selections
      // below 12 need no register.
      info.kColorMask |= 1u << (stage.kcSel % 4);
    }
  }
  void alpha_input(uint32_t input) {
    if (input <= 3) {
      read_register(input);
    } else if (input == 4) {
      read_texture();
    } else if (input == 5) {
      read_rasterised();
    } else if (input == 6 && stage.kaSel >= 16 && stage.kaSel <= 31) {
      info.kColorMask |= 1u << (stage.kaSel % 4);
    }
  }
  void apply() {
    // Colour inputs are noted before the colour output, so a register that the stage both reads
    // and writes is still loaded if nothing wrote it earlier.
    for (uint32_t input : stage.colorIn) color_input(input);
    set_bit(info.tevRegWriteMask, stage.colorOp.outReg, 4);
    for (uint32_t input : stage.alphaIn) alpha_input(input);
    // An alpha-only write keeps the register's colour from its state value.
    const uint32_t alphaOut = stage.alphaOp.outReg;
    // If colour goes to the same register, its bit is already set and no load is added. With
    // colour to 0 and alpha to a so far unwritten 2, register 2 gets both bits.
    if (alphaOut < 4 && !(info.tevRegWriteMask & 1u << alphaOut)) {
      info.tevRegLoadMask |= 1u << alphaOut;
      info.tevRegWriteMask |= 1u << alphaOut;
    }
  }
};

void apply_indirect_stage(ShaderInfo& info, const ShaderConfig& config, const TevStageConfig& stage) {
  const bool usesIndirect =
      stage.indMtx != 0 || stage.channel == GX_ALPHA_BUMP || stage.channel == GX_ALPHA_BUMPN;
  if (stage.indMtx != 0 || stage.wrapS != 0 || stage.wrapT != 0 || stage.addPrev == 1) {
    if (stage.texCoord != kNoStage) set_bit(info.texCoordMask, stage.texCoord, 8);
    // Wrapping alone needs only the coordinate, not the stage's texture map.
    if ((stage.indMtx != 0 || stage.addPrev == 1) && stage.texMap != kNoStage)
      set_bit(info.sampledTextureMask, stage.texMap, 8);
  }
  if (!usesIndirect) return;
  set_bit(info.indStageMask, stage.indStage, 4);
  // In range because the caller has checked indStage against a count capped at 4.
  const IndStageConfig& ind = config.indStages[stage.indStage];
  set_bit(info.sampledTextureMask, ind.texMap, 8);
  set_bit(info.indTextureMask, ind.texMap, 8);
  set_bit(info.texCoordMask, ind.texCoord, 8);
  // The codes form three groups that share the same three matrices: 2, 6 and 10 all set bit 1,
  // while 4 and 8 set none.
  const uint32_t m = stage.indMtx;
  if (m >= 1 && m <= 3) info.indMtxMask |= 1u << (m - 1);
  if (m >= 5 && m <= 7) info.indMtxMask |= 1u << (m - 5);
  if (m >= 9 && m <= 11) info.indMtxMask |= 1u << (m - 9);
}

void apply_texgens(ShaderInfo& info, const ShaderConfig& config) {
  // Emboss sources are added in a loop of their own, so the next loop sees them whatever their
  // number. If texcoord 3 is a bump texgen with source 1, bit 1 is set here and texgen 1 is then
  // checked for a colour source.
  for (uint32_t n = 0; n < 8; ++n) {
    if ((info.texCoordMask & 1u << n) && is_bump_texgen(config.texGens[n])) {
      set_bit(info.texCoordMask, config.texGens[n].embossSrc, 8);
      info.infoFlags |= ShaderInfo_UsesLighting;
    }
  }
  for (uint32_t n = 0; n < 8; ++n) {
    const TexGenConfig& texGen = config.texGens[n];
    if (!(info.texCoordMask & 1u << n) || is_bump_texgen(texGen)) continue;
    if (texGen.src == kTexGenSrcColor0) info.colorChannelMask |= 1;
    if (texGen.src == kTexGenSrcColor1) info.colorChannelMask |= 2;
  }
}

// The colour registers of channel c (0 or 1): COLOR c and ALPHA c.
uint32_t channel_color_size(const ShaderConfig& config, uint32_t c) {
  // Colour controls sit at 0 and 1, alpha controls at 2 and 3, so channel 1 uses entries 1 and 3.
  const ChannelCtrlConfig& color = config.channels[c];
  const ChannelCtrlConfig& alpha = config.channels[c + 2];
  uint32_t size = 0;
  // Ambient counts only with lighting on, material always, and both only when the source is 0. Lit
  // colour plus unlit alpha, all from registers, makes 48 bytes.
  if (color.lightingEnabled && color.ambSrc == 0) size += 16;
  if (color.matSrc == 0) size += 16;
  if (alpha.lightingEnabled && alpha.ambSrc == 0) size += 16;
  if (alpha.matSrc == 0) size += 16;
  return size;
}

}  // namespace

uint32_t post_tex_matrix_index(uint32_t postMtx) {
  // Matrices start at 64 and are three apart: 64 gives 0, 67 gives 1 and 121 gives 19, the highest
  // index.
  return postMtx < 64 ? 0 : std::min<uint32_t>((postMtx - 64) / 3, 19);
}

ShaderInfo build_shader_info(const ShaderConfig& config) {
  ShaderInfo info;
  // Running byte count. A term that depends on a mask may be added only after the passes that fill
  // that mask.
  uint32_t size = 80;  // the two viewport sizes and proj
  if (config.primitive_class() != 0) {
    info.infoFlags |= static_cast<uint8_t>(config.primitive_class() << ShaderInfo_PrimitiveClassShift);
    size += 16;
  }
  if (config.flags & ShaderFlag_ZFreeze) {
    info.infoFlags |= ShaderInfo_ZFreeze;
    size += 16;
  }
  for (uint32_t n = 0; n < 26; ++n) {
    const uint8_t type = config.attrs[n].attrType;
    // Attributes before GX_VA_POS are matrix indices, so they count as indexed even when sent
    // directly.
    if (type == GX_INDEX8 || type == GX_INDEX16 || (type == GX_DIRECT && n < GX_VA_POS))
      info.indexedAttrMask |= 1u << n;
  }
  size += 1440;  // postex_mtx and nrm_mtx

  const uint32_t numStages = std::min<uint32_t>(config.numTevStages, 16);
  for (uint32_t s = 0; s < numStages; ++s) StageRules{info, config.tevStages[s]}.apply();
  const uint32_t numIndStages = std::min<uint32_t>(config.numIndStages, 4);
  for (uint32_t s = 0; s < numStages; ++s) {
    // A stage naming a disabled indirect stage is left out, so it adds no indirect textures or
    // matrices; validate_shader_config can warn about it.
    if (config.tevStages[s].indStage < numIndStages) apply_indirect_stage(info, config, config.tevStages[s]);
  }
  apply_texgens(info, config);
  size += 16 * std::popcount(info.tevRegLoadMask);

  // A channel is lit if either its colour or its alpha half is, but that counts only when the
  // shader uses the channel.
  const bool lit0 = config.channels[0].lightingEnabled || config.channels[2].lightingEnabled;
  const bool lit1 = config.channels[1].lightingEnabled || config.channels[3].lightingEnabled;
  if (((info.colorChannelMask & 1) && lit0) || ((info.colorChannelMask & 2) && lit1))
    info.infoFlags |= ShaderInfo_UsesLighting;
  // Tested after both places that set the flag, the bump texgens and the lit channels.
  if (info.uses_lighting()) size += 656;
  if (info.colorChannelMask & 1) size += channel_color_size(config, 0);
  if (info.colorChannelMask & 2) size += channel_color_size(config, 1);
  size += 16 * std::popcount(info.kColorMask);

  for (uint32_t n = 0; n < 8; ++n) {
    const uint32_t postMtx = config.texGens[n].postMtx;
    if ((info.texCoordMask & 1u << n) && postMtx != kIdentityPostMtx)
      info.postTexMtxMask |= 1u << post_tex_matrix_index(postMtx);
  }
  // All or nothing: one used matrix brings in the whole array, 20 matrices of 48 bytes.
  if (info.postTexMtxMask != 0) size += 960;
  if (config.fogType != 0) {
    info.infoFlags |= ShaderInfo_UsesFog;
    size += 80;
  }
  size += 128;  // texcoord_scale
  if (info.indMtxMask != 0) size += 96;
  size += 16 * std::popcount(info.sampledTextureMask);

  info.uniformSize = gfx::align_uniform_size(size);
  return info;
}

std::string dump_shader_config(const ShaderConfig& config, uint32_t numTexGens) {
  std::string text = fmt::format("numTexGens {} numTevStages {} numIndStages {}", numTexGens,
                                 config.numTevStages, config.numIndStages);
  for (uint32_t s = 0; s < std::min<uint32_t>(config.numTevStages, 16); ++s) {
    const TevStageConfig& t = config.tevStages[s];
    text += fmt::format(
        "\n  tev{}: texCoord {} texMap {} channel {} color {} {} {} {} alpha {} {} {} {} | indStage {} indMtx {} "
        "wrap {} {} addPrev {}",
        s, t.texCoord, t.texMap, t.channel, t.colorIn[0], t.colorIn[1], t.colorIn[2], t.colorIn[3], t.alphaIn[0],
        t.alphaIn[1], t.alphaIn[2], t.alphaIn[3], t.indStage, t.indMtx, t.wrapS, t.wrapT, t.addPrev);
  }
  for (uint32_t s = 0; s < std::min<uint32_t>(config.numIndStages, 4); ++s)
    text += fmt::format("\n  ind{}: texCoord {} texMap {}", s, config.indStages[s].texCoord,
                        config.indStages[s].texMap);
  return text;
}

void validate_shader_config(const ShaderConfig& config, uint32_t texCoordMask, uint32_t numTexGens) {
  for (uint32_t n = 0; n < 8; ++n) {
    // Texgens that no stage reads may hold leftovers without harm.
    if (!(texCoordMask & 1u << n)) continue;
    const TexGenConfig& texGen = config.texGens[n];
    if (texGen.src == kTexGenSrcNone && !is_bump_texgen(texGen)) {
      Log.fatal(
          "GX: a stage reads texcoord {}, but no texgen makes it (undefined on console). Usually a TEV or "
          "indirect stage is still set from an earlier draw.\n{}",
          n, dump_shader_config(config, numTexGens));
    }
    // Sources 4 to 11 stand for TEX0 to TEX7, so source 6 looks up TEX2.
    if (texGen.src >= 4 && texGen.src <= 11 && config.attrs[GX_VA_TEX0 + texGen.src - 4].attrType == GX_NONE) {
      Log.fatal(
          "GX: texgen {} reads vertex attribute TEX{}, but the vertex descriptor does not have it (undefined on "
          "console). Usually the texgen or the TEV stage is still set from an earlier draw.\n{}",
          n, texGen.src - 4, dump_shader_config(config, numTexGens));
    }
  }
  // Shared by all calls, and atomic so that concurrent callers still get eight warnings in total.
  static std::atomic<int> warnings{0};
  for (uint32_t s = 0; s < std::min<uint32_t>(config.numTevStages, 16); ++s) {
    const TevStageConfig& t = config.tevStages[s];
    if (t.indMtx == 0 || t.indStage < config.numIndStages || t.texMap == kNoStage) continue;
    const bool samples = std::ranges::any_of(t.colorIn, [](uint32_t in) { return in == 8 || in == 9; }) ||
                         std::ranges::any_of(t.alphaIn, [](uint32_t in) { return in == 4; });
    // Testing samples first keeps stages that read no texture from using up a warning. fetch_add
    // returns the old count, so 0 to 7 log and 8 onwards stay quiet.
    if (!samples || warnings.fetch_add(1) >= 8) continue;
    Log.warn(
        "GX: TEV stage {} uses indirect stage {}, but only {} indirect stages are enabled (undefined on console, "
        "drawn without the indirect offset). Usually the TEV stage is still set from an earlier draw.\n{}",
        s, t.indStage, config.numIndStages, dump_shader_config(config, numTexGens));
  }
}

}  // namespace kestrel::gx
