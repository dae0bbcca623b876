#pragma once
// Frame streams played through the command FIFO and its processor with a
// recording double: each draw with the bytes of every array, texture and
// palette it could read, as text, so two replays compare as strings.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "gx/frame_meta.h"
#include "kestrel/gfx/texture/gx_texture_size.h"
#include "kestrel/gfx/texture/texture_cache_state.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "kestrel/gx/gx_state.h"
#include "tests/support/gx_recording_services.h"

namespace qvtest {

namespace kgx = kestrel::gx;

// The processor's view of a draw: its bytes, then every array, texture and
// palette it could read and the transform state, as hashes of their bytes.
class ReplayRecorder : public gxtest::RecordingServices {
 public:
  std::vector<uint64_t> copyTargets;

  void push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count, kgx::ByteSpan vertices) override {
    RecordingServices::push_draw_vertices(primitive, format, count, vertices);
    const kgx::GXState& g = kgx::g_gxState;
    if (g.copyTarget) copyTargets.push_back(g.copyTarget);
    std::string line = "  reads";
    for (uint32_t a = 9; a <= 24; ++a) {
      const kgx::HostArray& array = g.arrays[a];
      if (array.data) line += fmt::format(" a{}:{}:{:x}", a, array.size, hash(array.data, array.size));
    }
    for (uint32_t t = 0; t < 8; ++t) {
      const kgx::LoadedTexObj& tex = g.texObjs[t];
      if (!tex.data) continue;
      line += fmt::format(" t{}:{}x{}f{}:{:x}", t, tex.width, tex.height, tex.format, tex.version);
      if (std::find(copyTargets.begin(), copyTargets.end(), tex.data) != copyTargets.end()) {
        line += ":copy";  // found by pointer; its bytes are on the GPU
        continue;
      }
      // Every byte the texture side would decode, levels included.
      const kgx::TexShape shape = kgx::tex_shape(tex);
      const uint64_t size = kgx::gx_texture_size(shape.format, shape.width, shape.height, shape.mipCount);
      line += fmt::format(":{}:{:x}", shape.mipCount, hash(tex.data, size));
    }
    for (uint32_t s = 0; s < 20; ++s) {
      const kgx::LoadedTlut& tlut = g.tluts[s];
      if (tlut.data) line += fmt::format(" p{}:{}:{:x}", s, tlut.entryCount, hash(tlut.data, 2u * tlut.entryCount));
    }
    line += fmt::format(" xf {:x} {:x} {:x}", XXH3_64bits(g.pnMatrices, sizeof g.pnMatrices),
                        XXH3_64bits(g.lights, sizeof g.lights), XXH3_64bits(g.projection, sizeof g.projection));
    note(line);
  }

 private:
  // Copied first: the hash library is not instrumented, the copy is, so a
  // read past a host buffer fails under the address sanitizer.
  static uint64_t hash(uint64_t pointer, size_t size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pointer);
    const std::vector<uint8_t> copy(bytes, bytes + size);
    return XXH3_64bits(copy.data(), copy.size());
  }
};

// The main loop's half of the road: each frame stream written into the
// command FIFO in a frame of its own and decoded on the FIFO processor
// thread, from a fresh GXState (a stream must not lean on an earlier one).
class FramePlayer {
 public:
  FramePlayer() {
    kgx::set_processor_services(&recorder_);
    kgx::fifo::init();
  }
  ~FramePlayer() {
    kgx::fifo::shutdown();
    kgx::set_processor_services(nullptr);
    kgx::g_gxState = kgx::GXState{};
  }
  FramePlayer(const FramePlayer&) = delete;
  FramePlayer& operator=(const FramePlayer&) = delete;

  // What the processor made of the stream; `inspect` sees the state it left.
  std::string play(const FrameStream& s, const std::function<void(const kgx::GXState&)>& inspect = {}) {
    kgx::g_gxState = kgx::GXState{};  // the processor thread is idle between frames
    recorder_.clear();
    recorder_.copyTargets.clear();
    kgx::fifo::start_frame();
    kgx::fifo::write_data(s.data(), static_cast<uint32_t>(s.size()));
    kgx::fifo::drain();
    kgx::fifo::finish_frame();
    std::string text;
    for (const std::string& line : recorder_.events()) text += line + "\n";
    if (inspect) inspect(kgx::g_gxState);
    return text;
  }

 private:
  ReplayRecorder recorder_;
};

// One stream played on a FIFO of its own.
inline std::string replay(const FrameStream& s, const std::function<void(const kgx::GXState&)>& inspect = {}) {
  FramePlayer player;
  return player.play(s, inspect);
}

}  // namespace qvtest
