#pragma once
// A readback job as the recorder and the render worker see it: recorded into
// the frame packet as an op of its own, encoded by the readback GPU passes, and
// finished by publishing its packet in the readback store. An EFB capture
// gathers points of the EFB through the views the recorder points it at; a
// copy readback packs EFB copies into the console's texture encodings.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/gfx/byte_buffer.h"
#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gfx {
struct TextureRef;
}

namespace kestrel::gfx::readback {

enum JobKind : uint32_t {
  JobKind_EfbCapture = 0,
  JobKind_CopyReadback = 1,
};

struct PacketItem {
  uint64_t key = 0;
  uint32_t offset = 0;  // into the output
  uint32_t size = 0;
};

// One request's result, published whole for its handle.
struct Packet {
  uint64_t handle = 0;
  uint64_t sequence = 0;
  uint64_t timestamp = 0;  // steady nanoseconds when the job was made
  std::vector<PacketItem> items;  // sorted by key
  std::vector<uint8_t> output;    // zeros until published
};

// What the gather shader reads per point (32 bytes).
struct GatherJob {
  uint32_t x, y, width, height, outWord, color, alphaMode, pixelFormat;
};
static_assert(sizeof(GatherJob) == 32);

struct GatherParams {
  uint32_t jobCount, totalWords, zero0[2];
  uint32_t scaleNumX, scaleDenX, scaleNumY, scaleDenY;
  uint32_t targetWidth, targetHeight, zero1[2];
};
static_assert(sizeof(GatherParams) == 48);

struct PackParams {
  uint32_t family, encoding, tileWidth, tileHeight, tileBytes, tilesX, width, height;
  uint32_t srcWidth, srcHeight, wordCount, outWord, quantizeRgba6, zero[3];
};
static_assert(sizeof(PackParams) == 64);

struct CopyPack {
  std::shared_ptr<TextureRef> texture;  // the copy, kept alive until the job is done
  TextureViewRef view;                  // its sampling view
  BufferRange params;                   // PackParams in the uniform window
  uint32_t wordCount = 0;
};

struct Job {
  std::shared_ptr<Packet> packet;
  uint32_t kind = JobKind_EfbCapture;
  uint32_t outputSize = 0;
  TextureViewRef depthView;  // EFB captures: set by push_job
  TextureViewRef colorView;
  BufferRange gatherJobs;    // in the storage window
  BufferRange gatherParams;  // in the uniform window
  uint32_t gatherJobCount = 0;
  std::vector<CopyPack> copyPacks;
  BufferRef staging;  // handed back to the staging pool when the job dies with it
  uint64_t stagingSize = 0;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();
};

}  // namespace kestrel::gfx::readback
