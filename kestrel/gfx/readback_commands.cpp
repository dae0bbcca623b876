/*
 * Turns two commands of the FIFO stream, point reads of the EFB and native-format reads of copied
 * textures, into jobs for the GPU side. Each command is decoded to its end before any check can
 * return, so a refused request still leaves the reader behind its own payload. Both lay results
 * out as 32-bit words in one output buffer, while packet items carry byte offsets into it. Bad
 * requests go to request_failed; failures to record go to report_capture_failure.
 */
#include "kestrel/gfx/readback_commands.h"

#include <atomic>
#include <string>
#include <vector>

#include "kestrel/gfx/frame_packet.h"
#include "kestrel/gfx/library_config.h"
#include "kestrel/gfx/readback_store.h"
#include "kestrel/gfx/recorder.h"
#include "kestrel/gfx/texture/copy_textures.h"
#include "kestrel/gfx/texture/texture_ref.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/reader.h"
#include "kestrel/gx/viewport_mode.h"
#include "kestrel/log.h"

namespace kestrel::gfx::readback {
namespace {

// Requests the frame cannot take are the request side's failures.
constexpr LogModule RequestLog{"kestrel::gx::readback"};

constexpr uint32_t kPixelFormatRGBA6Z24 = 1;
constexpr uint8_t kReadNone = 2;
// 33,554,432 bytes, applied to the summed output of one copy readback.
constexpr uint64_t kPayloadLimit = 32u << 20;

struct Header {
  uint64_t handle, sequence;
  uint32_t count;
};
// Separate statements fix the read order to that of the stream: 8, 8 and 4 bytes. Header itself
// may be padded, so it cannot be filled by a block copy.
Header read_header(gx::Reader& r) {
  Header h;
  h.handle = r.read_u64();
  h.sequence = r.read_u64();
  h.count = r.read_u32();
  return h;
}

// One requested point, 13 bytes on the stream. Kind 1 is the one the alpha mode check applies to;
// other values reach the shader as 0.
struct Peek {
  uint64_t key;
  uint8_t kind;
  uint16_t x, y;
};

void request_failed(const std::string& why) { RequestLog.warn("capture failed: {}", why); }

// The frame's reason to refuse the points, or empty.
std::string efb_capture_problem(const TargetInfo& target, EfbSize efb, const std::vector<Peek>& peeks,
                                uint8_t alphaMode, uint32_t pixelFormat) {
  if (!target.recording) return "no active frame to capture";
  if (target.offscreen) return "EFB capture inside an offscreen framebuffer is unsupported";
  if (efb.width == 0 || efb.height == 0 || target.width == 0 || target.height == 0) return "EFB size is unknown";
  if (alphaMode == kReadNone && pixelFormat != kPixelFormatRGBA6Z24) {
    // A single such point refuses the whole batch, while a batch without kind 1 passes.
    for (const Peek& p : peeks)
      if (p.kind == 1) return "GX_READ_NONE alpha requires an EFB format with alpha";
  }
  return {};
}

}  // namespace

// Maps the centre of EFB pixel v and rounds down. For 640 to 1920, v = 10 gives 21 * 1920 / 1280 =
// 31, the middle of target pixels 30 to 32. With 1/1 it returns v. den must not be zero.
uint64_t to_target_pixel(uint32_t v, AxisScale scale) {
  return ((2 * uint64_t{v} + 1) * scale.num) / (2 * uint64_t{scale.den});
}

void execute_efb_capture(gx::Reader& reader) {
  const Header h = read_header(reader);
  const uint8_t alphaMode = reader.read_u8();
  reader.need(uint64_t{h.count} * gx::kPeekItemSize);  // before sizing anything by the count
  std::vector<Peek> peeks(h.count);
  for (Peek& p : peeks) {
    p.key = reader.read_u64();
    p.kind = reader.read_u8();
    p.x = reader.read_u16();
    p.y = reader.read_u16();
  }

  const uint32_t pixelFormat = gx::g_gxState.efbPixelFormat;
  const TargetInfo target = recording_target_info();
  const EfbSize efb = get_efb_size();
  if (const std::string problem = efb_capture_problem(target, efb, peeks, alphaMode, pixelFormat); !problem.empty()) {
    request_failed(problem);
    return;
  }
  // Read once, so both axes follow the same mode even if the value is stored meanwhile. Relaxed
  // order is enough because no other data depends on it.
  const bool native = std::atomic_ref(gx::g_gxState.viewportMode).load(std::memory_order_relaxed) == gx::Native;
  const AxisScale sx = native ? AxisScale{1, 1} : AxisScale{target.width, efb.width};
  const AxisScale sy = native ? AxisScale{1, 1} : AxisScale{target.height, efb.height};

  std::vector<PacketItem> items(h.count);
  std::vector<GatherJob> gather(h.count);
  for (uint32_t i = 0; i < h.count; ++i) {
    const Peek& p = peeks[i];
    // When scaled, a point inside the EFB also lands inside the target. In native mode it may not,
    // as the target can be smaller than the EFB, so both bounds are tested.
    if (p.x >= efb.width || p.y >= efb.height || to_target_pixel(p.x, sx) >= target.width ||
        to_target_pixel(p.y, sy) >= target.height) {
      request_failed(fmt::format("EFB point ({}, {}) is outside the render target", p.x, p.y));
      return;
    }
    // Point i owns word i of the output: the point at index 3 comes back in bytes 12 to 15.
    items[i] = {p.key, 4 * i, 4};
    gather[i] = {p.x, p.y, 1, 1, i, p.kind == 1 ? 1u : 0u, alphaMode, pixelFormat};
  }

  std::shared_ptr<Job> job = create_job(h.handle, h.sequence, JobKind_EfbCapture, std::move(items), 4 * h.count);
  // The gather jobs keep EFB coordinates; the scale and target size travel here, once for the
  // batch.
  const GatherParams params{h.count, h.count, {}, sx.num, sx.den, sy.num, sy.den, target.width, target.height, {}};
  job->gatherJobs = push_storage(gather.data(), gather.size() * sizeof(GatherJob));
  job->gatherParams = push_uniform(&params, sizeof(params));
  job->gatherJobCount = h.count;
  // A range of size 0 means the push failed. Testing both first keeps an incomplete job from
  // reaching push_job.
  if (job->gatherJobs.size == 0 || job->gatherParams.size == 0 || !push_job(std::move(job), true))
    report_capture_failure("could not record the EFB capture");
}

// Several copy formats share one tiling. The tile size gives the depth: 8x8 in 32 bytes is 4 bits
// a pixel, 4x4 in 64 bytes is 32. 0x06 and 0x16 differ only in the quantize flag. Unlisted formats
// give nothing, which the readback refuses.
std::optional<CopyFormatRow> copy_format_row(uint32_t copyFormat) {
  switch (copyFormat) {
    case 0x00: case 0x20: case 0x30: return CopyFormatRow{0, 1, 8, 8, 32, false};
    case 0x01: case 0x11: case 0x39: case 0x3A: return CopyFormatRow{1, 0, 8, 4, 32, false};
    case 0x27: case 0x28: case 0x29: case 0x2A: return CopyFormatRow{1, 0, 8, 4, 32, true};
    case 0x02: case 0x22: return CopyFormatRow{1, 2, 8, 4, 32, false};
    case 0x03: case 0x13: case 0x3C: return CopyFormatRow{2, 3, 4, 4, 32, false};
    case 0x23: case 0x2B: case 0x2C: return CopyFormatRow{2, 3, 4, 4, 32, true};
    case 0x04: return CopyFormatRow{2, 4, 4, 4, 32, false};
    case 0x05: return CopyFormatRow{2, 5, 4, 4, 32, false};
    case 0x06: return CopyFormatRow{3, 6, 4, 4, 64, true};
    case 0x16: return CopyFormatRow{3, 6, 4, 4, 64, false};
    default: return std::nullopt;
  }
}

// Partial tiles count as whole ones: 10x5 in 8x4 tiles of 32 bytes is 2 by 2 tiles, 128 bytes. A
// zero width or height also gives 0.
uint32_t native_copy_size(const CopyFormatRow& row, uint32_t width, uint32_t height) {
  const uint64_t tilesX = (uint64_t{width} + row.tileWidth - 1) / row.tileWidth;
  const uint64_t tilesY = (uint64_t{height} + row.tileHeight - 1) / row.tileHeight;
  const uint64_t size = row.tileBytes * tilesX * tilesY;
  return size > UINT32_MAX ? 0 : uint32_t(size);
}

// The result shares ownership of the texture, so it outlives a later change to the copy
// destination. The texture's size and the GX copy size are kept apart because they can differ.
std::optional<CopySource> find_copy_source(uint64_t address) {
  const gx::CopyDestination* destination = gx::find_copy_destination(address);
  if (destination == nullptr || !destination->texture) return std::nullopt;
  const TextureRef& texture = *destination->texture;
  const gx::CopyTextureInfo& info = destination->info;
  return CopySource{destination->texture, texture.view, texture.size.width, texture.size.height,
                    info.key.format, info.copyWidth, info.copyHeight, info.efbFormat};
}

void execute_copy_readback(gx::Reader& reader) {
  const Header h = read_header(reader);
  reader.need(uint64_t{h.count} * gx::kCopyReadbackItemSize);
  std::vector<std::pair<uint64_t, uint64_t>> copies(h.count);  // key, destination
  for (auto& [key, destination] : copies) {
    key = reader.read_u64();
    destination = reader.read_u64();
  }

  // Everything is resolved into these lists before any uniform is pushed, so a refusal at a later
  // copy leaves nothing behind in the frame.
  std::vector<PacketItem> items;
  std::vector<CopyPack> packs;
  std::vector<PackParams> params;
  uint64_t words = 0;
  for (const auto& [key, destination] : copies) {
    std::optional<CopySource> source = find_copy_source(destination);
    if (!source) {
      request_failed(fmt::format("{:#x} is not a texture copy destination", destination));
      return;
    }
    const std::optional<CopyFormatRow> row = copy_format_row(source->copyFormat);
    const uint32_t size = row ? native_copy_size(*row, source->width, source->height) : 0;
    if (!row || source->width == 0 || source->height == 0 || size == 0) {
      request_failed(fmt::format("native readback of copy format {:#x} is unsupported", source->copyFormat));
      return;
    }
    // words is the running start in 32-bit units. After a first copy of 64 bytes, the second
    // starts at byte 64 here and at word 16 in its PackParams.
    items.push_back({key, uint32_t(4 * words), size});
    const uint32_t tilesX = (source->width + row->tileWidth - 1) / row->tileWidth;
    const bool quantize = row->quantizeRgba6 && source->efbFormat == kPixelFormatRGBA6Z24;
    params.push_back({row->family, row->encoding, row->tileWidth, row->tileHeight, row->tileBytes, tilesX,
                      source->width, source->height, source->textureWidth, source->textureHeight, size / 4,
                      uint32_t(words), quantize ? 1u : 0u, {}});
    packs.push_back({std::move(source->texture), std::move(source->view), {}, size / 4});
    words += size / 4;
    // Tested after each copy, so the next byte offset is at most the limit and its cast to 32 bits
    // loses nothing.
    if (4 * words > kPayloadLimit) {
      request_failed("capture payload limit reached");
      return;
    }
  }

  if (!recording_target_info().recording) {
    report_capture_failure("could not record the copy readback");
    return;
  }
  std::shared_ptr<Job> job =
      create_job(h.handle, h.sequence, JobKind_CopyReadback, std::move(items), uint32_t(4 * words));
  // Each copy gets its own uniform range. This must finish before the packs move into the job, and
  // a failed push abandons the job before push_job sees it.
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i].params = push_uniform(&params[i], sizeof(PackParams));
    if (packs[i].params.size == 0) {
      report_capture_failure("could not record the copy readback");
      return;
    }
  }
  job->copyPacks = std::move(packs);
  if (!push_job(std::move(job), false)) report_capture_failure("could not record the copy readback");
}

}  // namespace kestrel::gfx::readback
