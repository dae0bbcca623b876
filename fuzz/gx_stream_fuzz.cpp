// The GX command stream through the command processor, as the bridge writes
// it from the guest's commands. A malformed stream is fatal by design (the
// writer frames every command), so the input chooses commands and their
// values and this target frames them: register loads of any register and
// value, XF loads of any address, draws of every primitive in any vertex
// format whose attribute formats decode, and the extension commands that
// carry values only (never host addresses).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kestrel/gx/command_processor.h"
#include "kestrel/gx/command_stream.h"
#include "kestrel/gx/draw_decoding.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/gx/vertex_attr.h"
#include "kestrel/log.h"
#include "tests/support/gx_recording_services.h"
#include "tests/support/gx_stream_builder.h"

using namespace kestrel::gx;
using gxtest::StreamBuilder;

namespace {

constexpr uint8_t kPrimitives[] = {GX_DRAW_QUADS, GX_DRAW_TRIANGLES, GX_DRAW_TRIANGLE_STRIP, GX_DRAW_TRIANGLE_FAN,
                                   GX_DRAW_LINES, GX_DRAW_LINE_STRIP, GX_DRAW_POINTS};

struct ValueCommand {
  uint16_t sub;
  uint8_t payload;
};
// Viewport, scissor, projection, pop group, invalidations, copy source,
// destination and target, offscreen, pipeline wait, screen plane, depth bias.
constexpr ValueCommand kValueCommands[] = {{0x0001, 24}, {0x0002, 16}, {0x0003, 64}, {0x0021, 0},
                                           {0x0032, 4},  {0x0033, 4},  {0x0034, 8},  {0x0035, 16},
                                           {0x0036, 13}, {0x0037, 8},  {0x0039, 8},  {0x003A, 0},
                                           {0x0042, 1},  {0x0043, 12}, {0x1000, 20}};

// Whether draws in `format` decode: every direct attribute has a component
// type and count the vertex layout knows.
bool format_decodes(uint8_t format) {
  for (uint32_t a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
    if (g_gxState.vtxDesc[a] != 1) continue;
    const VtxAttrFmt& f = g_gxState.vtxFmts[format][a];
    const bool colour = a == GX_VA_CLR0 || a == GX_VA_CLR1;
    if (f.compType >= (colour ? 6u : 5u)) return false;
    if (a == GX_VA_POS && f.compCnt > GX_POS_XYZ) return false;
    if (a == GX_VA_NRM && f.compCnt > GX_NRM_NBT3) return false;
    if (a >= GX_VA_TEX0 && f.compCnt > GX_TEX_ST) return false;
  }
  return true;
}

void run(const StreamBuilder& b) {
  const auto& bytes = b.bytes;
  for (size_t at = 0; at < bytes.size();) {
    const uint64_t result = command_processor(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at));
    at += static_cast<uint32_t>(result);  // a draw-done load ends a run early
  }
}

// One command from the input; the state it leaves decides the next draw's size.
StreamBuilder next_command(FuzzInput& in) {
  StreamBuilder b;
  const uint8_t kind = in.take<uint8_t>();
  switch (kind % 8) {
    case 0: b.cp(in.take<uint8_t>(), in.take<uint32_t>()); break;
    case 1: b.bp(in.take<uint8_t>(), in.take<uint32_t>() & 0xFFFFFF); break;
    case 2: {
      const uint32_t words = 1 + in.take<uint8_t>() % 64;
      std::vector<uint32_t> values(words);
      for (uint32_t& v : values) v = in.take<uint32_t>();
      b.xf(in.take<uint16_t>(), values);
      break;
    }
    case 3: {
      const uint8_t format = kind >> 5;
      if (!format_decodes(format)) break;
      const uint16_t count = in.take<uint8_t>();
      const auto vertices = in.take_bytes(uint64_t{vertex_size(format)} * count);
      if (vertices.size() != uint64_t{vertex_size(format)} * count) break;
      b.u8(kPrimitives[in.take<uint8_t>() % std::size(kPrimitives)] | format).u16(count);
      b.raw({vertices.begin(), vertices.end()});
      break;
    }
    case 4: {
      const ValueCommand& c = kValueCommands[in.take<uint8_t>() % std::size(kValueCommands)];
      const auto payload = in.take_bytes(c.payload);
      if (payload.size() != c.payload) break;
      b.ext(c.sub).raw({payload.begin(), payload.end()});
      break;
    }
    case 5: b.insert_debug_marker(std::string_view(reinterpret_cast<const char*>(in.rest().data()),
                                                   std::min<size_t>(in.rest().size(), kind >> 3)));
      in.take_bytes(kind >> 3);
      break;
    case 6: b.invalidate_vertex_cache(); break;
    default:
      if (kind & 0x80) {
        b.call_dl(in.take<uint32_t>(), in.take<uint32_t>());
      } else {
        b.nop(kind >> 4 & 7);
      }
      break;
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gxtest::RecordingServices services;
  kestrel::log_config().logLevel = 4;
  set_processor_services(&services);
  g_gxState = GXState{};
  FuzzInput in(data, size);
  while (!in.rest().empty()) {
    run(next_command(in));
    services.clear();
  }
  return 0;
}
