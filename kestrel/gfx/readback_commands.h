#pragma once
// The readback extension commands as the FIFO processor executes them: each
// reads its whole payload, checks it against the frame being recorded and
// records one readback job, or warns and records nothing. FIFO processor
// thread (the only thread recording into the frame packet).
#include <cstdint>
#include <memory>
#include <optional>

#include "kestrel/gfx/readback_job.h"

namespace kestrel::gx {
struct Reader;
}

namespace kestrel::gfx::readback {

void execute_efb_capture(gx::Reader& reader);
void execute_copy_readback(gx::Reader& reader);

// How a GX copy format packs into its native tiled image.
struct CopyFormatRow {
  uint32_t family, encoding, tileWidth, tileHeight, tileBytes;
  bool quantizeRgba6;  // when the EFB held RGBA6 at copy time
};
std::optional<CopyFormatRow> copy_format_row(uint32_t copyFormat);
// Bytes of a width x height copy in `row`'s tiling; 0 when that overflows 32 bits.
uint32_t native_copy_size(const CopyFormatRow& row, uint32_t width, uint32_t height);

// Scale of one axis from EFB pixels to target pixels (num / den).
struct AxisScale {
  uint32_t num, den;
};
// ((2 v + 1) num) / (2 den) in integers.
uint64_t to_target_pixel(uint32_t v, AxisScale scale);

// An EFB copy destination with its texture, as the texture side knows it.
struct CopySource {
  std::shared_ptr<TextureRef> texture;
  TextureViewRef view;                 // sampling view of the copy texture
  uint32_t textureWidth = 0, textureHeight = 0;
  uint32_t copyFormat = 0;             // GX copy format
  uint32_t width = 0, height = 0;      // the GX copy size
  uint32_t efbFormat = 0;              // EFB pixel format at copy time
};
// None when no copy with a texture went to `address`. FIFO processor thread
// (the copy-texture cache has no lock).
std::optional<CopySource> find_copy_source(uint64_t address);

}  // namespace kestrel::gfx::readback
