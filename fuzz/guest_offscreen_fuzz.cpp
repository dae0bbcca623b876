// Offscreen passes the game asks for through its host functions
// ("GXKestrelBeginOffscreen", "GXKestrelEndOffscreen"), between guest GX
// bytes written to the write-gather pipe, through the bridge to the command
// processor. The recorder treats a zero or oversized side, an end without a
// begin and a pass left open at the frame's end as fatal, so what reaches it
// must be exactly the requests the bridge accepts, refusals logged. And a
// pass leaves the frame as it found it: the same guest bytes without the
// requests give the same commands to the processor, draws outside the passes
// under the same projection (within a pass the bridge leaves the projection
// unwidened, after it widens it again).
//
// Input: a flag byte (bit 0: widescreen), then operations until the input
// ends: 0 guest bytes (a length byte, then the bytes), 1 a begin request (two
// u16 sides; with bit 2 of the operation byte two u32 sides), 2 an end
// request, 3 a display copy (ends the frame). A display copy ends the last
// frame.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "app/settings.h"
#include "fuzz/fuzz_input.h"
#include "gx/bridge.h"
#include "gx/bridge_state.h"
#include "kestrel/gfx/gpu.h"
#include "kestrel/gx/command_processor.h"
#include "kestrel/gx/gx_state.h"
#include "kestrel/log.h"
#include "runtime/ctx.h"
#include "runtime/hle_registry.h"
#include "runtime/main_loop_state.h"
#include "runtime/memory.h"
#include "tests/support/gx_guest_start.h"
#include "tests/support/gx_recording_services.h"

namespace {

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kReports = 20;          // offscreen refusals the bridge logs per run
constexpr uint32_t kUnknownLimit = 8192;  // its side limit before a device reported one

// Standard error as it was at start: stderrOf below takes it over for a while.
int g_stderr = -1;

void check(bool condition, const std::string& what) {
  if (condition) return;
  dprintf(g_stderr, "guest offscreen: %s\n", what.c_str());
  std::abort();
}

uint32_t sideLimit() {
  const uint32_t reported = kestrel_get_max_texture_size();
  return reported != 0 ? reported : kUnknownLimit;
}

// The processor's neighbours as the recorder's checks see them: a pass
// begins with sides it can make and ends only after it began. Each draw is
// followed by a line naming the projection it is drawn under.
class OffscreenChecks : public gxtest::RecordingServices {
 public:
  bool open = false;

  void begin_offscreen(uint32_t w, uint32_t h) override {
    check(w >= 1 && h >= 1 && w <= sideLimit() && h <= sideLimit(),
          fmt::format("a pass of {}x{} reached the recorder", w, h));
    open = true;  // one pass may follow another
    RecordingServices::begin_offscreen(w, h);
  }
  void end_offscreen() override {
    check(open, "an end without a pass reached the recorder");
    open = false;
    RecordingServices::end_offscreen();
  }
  void push_draw_vertices(uint8_t primitive, uint8_t format, uint16_t count,
                          kestrel::gx::ByteSpan vertices) override {
    RecordingServices::push_draw_vertices(primitive, format, count, vertices);
    noteProjection();
  }
  void record_indexed_draw(uint8_t format, uint16_t vertexCount, kestrel::gx::ByteSpan vertices,
                           kestrel::gx::ByteSpan indices, uint32_t indexCount) override {
    RecordingServices::record_indexed_draw(format, vertexCount, vertices, indices, indexCount);
    noteProjection();
  }

 private:
  void noteProjection() {
    const kestrel::gx::GXState& g = kestrel::gx::g_gxState;
    note(fmt::format("projection {:x} {}", XXH3_64bits(g.projection, sizeof g.projection), g.projectionType));
  }
};

// Standard error while `body` runs.
template <class Body>
std::string stderrOf(Body&& body) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(file), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

struct Operation {
  uint8_t kind;
  std::vector<uint8_t> bytes;  // guest bytes
  uint32_t width = 0, height = 0;
};

std::vector<Operation> operations(FuzzInput& in) {
  std::vector<Operation> out;
  while (!in.rest().empty()) {
    const uint8_t op = in.take<uint8_t>();
    Operation o{static_cast<uint8_t>(op % 4), {}};
    if (o.kind == 0) {
      const auto bytes = in.take_bytes(in.take<uint8_t>());
      o.bytes.assign(bytes.begin(), bytes.end());
    } else if (o.kind == 1) {
      const bool wide = op & 4;
      o.width = wide ? in.take<uint32_t>() : in.take<uint16_t>();
      o.height = wide ? in.take<uint32_t>() : in.take<uint16_t>();
    }
    out.push_back(std::move(o));
  }
  out.push_back({3, {}});
  return out;
}

// What one run handed to the processor, frame by frame.
using Frames = std::vector<std::vector<std::string>>;

class Run : gxfifo::Sink {
 public:
  // With `requests`, the offscreen requests are made and checked too.
  Frames play(const std::vector<Operation>& ops, bool widescreen, bool requests) {
    requests_ = requests;
    kestrel::gx::set_processor_services(&services_);
    qvtest::startGuestGx();
    gxbridge::stop();  // one thread plays both sides: a frame end never waits
    gxfifo::setSink(this);
    kestrel::gx::g_gxState = kestrel::gx::GXState{};  // kept from frame to frame, as the program keeps it
    settings().widescreen = widescreen;
    gameViewAspect = 16.0f / 9.0f;
    for (const Operation& o : ops) {
      if (o.kind == 1 || o.kind == 2) {
        if (requests) request(o);
        continue;
      }
      const std::string log = stderrOf([&] {
        if (o.kind == 0) {
          write(o.bytes);
        } else {
          store(0x61520040, 4);  // BP 0x52: copy to the external frame buffer, which ends the frame
          store(0x00, 1);
        }
      });
      if (closedAtCopy_) expectReport(true, log, "GX: offscreen pass still open at the display copy");
      closedAtCopy_ = false;
    }
    gxfifo::setSink(nullptr);
    kestrel::gx::set_processor_services(nullptr);
    return std::move(frames_);
  }

 private:
  void write(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) store(guest::readBe32(bytes.data() + i), 4);
    for (; i < bytes.size(); ++i) store(bytes[i], 1);
  }

  void store(uint32_t value, uint32_t size) { guest::writeSlow(kPipe, value, size); }

  // Guest bytes may end a frame anywhere, one burst of the pipe several
  // frames: each frame is taken as it ends.
  void command(const uint8_t* bytes, size_t length) override {
    const uint32_t frame = gxbridge::bridge().frameCounter;
    gxbridge::bridge().command(bytes, length);
    if (gxbridge::bridge().frameCounter == frame) return;
    if (requests_ && open_) {
      closedAtCopy_ = true;
      expected_.push_back("end_offscreen");
    }
    open_ = false;
    frames_.push_back(takeFrame());
  }

  void request(const Operation& o) {
    guest::Ctx ctx{};
    ctx.gpr[3] = o.width;
    ctx.gpr[4] = o.height;
    const hle::Handler handler = hle::findHandler(o.kind == 1 ? "GXKestrelBeginOffscreen" : "GXKestrelEndOffscreen");
    check(handler != nullptr, "the offscreen host functions are not registered");
    const std::string log = stderrOf([&] { handler(ctx); });
    if (o.kind == 2) {
      expectReport(!open_, log, "GX: end of an offscreen pass that was not begun; dropped");
      if (open_) expected_.push_back("end_offscreen");
      open_ = false;
      return;
    }
    const uint32_t limit = sideLimit();
    const bool fits = o.width >= 1 && o.height >= 1 && o.width <= limit && o.height <= limit;
    expectReport(!fits, log, fmt::format("GX: offscreen pass of {}x{} dropped", o.width, o.height));
    if (!fits) return;
    expected_.push_back(fmt::format("begin_offscreen {} {}", o.width, o.height));
    open_ = true;
  }

  // A refusal is logged while the run's report budget lasts.
  static void expectReport(bool refused, const std::string& log, const std::string& text) {
    if (!refused) return;
    check((reports_++ < kReports) == (log.find(text) != std::string::npos), "refusal not logged as: " + text);
  }

  // The frame through the processor; the passes that reach it are the
  // accepted requests, all closed by the frame's end.
  std::vector<std::string> takeFrame() {
    FrameStream stream;
    if (!gxbridge::takeFrame(stream, nullptr, 0)) return {};
    services_.clear();
    services_.open = false;
    for (size_t at = 0; at < stream.size();) {
      const uint32_t done = static_cast<uint32_t>(
          kestrel::gx::command_processor(stream.data() + at, static_cast<uint32_t>(stream.size() - at)));
      if (done == 0) break;
      at += done;
    }
    check(!services_.open, "a pass still open at the frame's end");
    std::vector<std::string> passes;
    for (const std::string& line : services_.events())
      if (line.starts_with("begin_offscreen") || line.starts_with("end_offscreen")) passes.push_back(line);
    check(passes == expected_, "the passes that reached the recorder are not the accepted requests");
    expected_.clear();
    return services_.events();
  }

  OffscreenChecks services_;
  Frames frames_;
  std::vector<std::string> expected_;  // the passes the accepted requests make this frame
  bool requests_ = false, open_ = false, closedAtCopy_ = false;
  static inline uint32_t reports_ = 0;  // the bridge's budget lasts the whole run
};

// The frames with the requests equal the frames without them, passes taken
// out; within a pass a draw may see another projection.
void compare(const Frames& with, const Frames& without) {
  check(with.size() == without.size(), "the requests changed the number of frames");
  for (size_t f = 0; f < with.size(); ++f) {
    bool inPass = false;
    size_t j = 0;
    for (const std::string& line : with[f]) {
      if (line.starts_with("begin_offscreen") || line.starts_with("end_offscreen")) {
        inPass = line.starts_with("begin");
        continue;
      }
      check(j < without[f].size(), fmt::format("frame {}: more commands with the requests", f));
      if (!(inPass && line.starts_with("projection ")))
        check(line == without[f][j], fmt::format("frame {}: '{}' differs from '{}'", f, line, without[f][j]));
      ++j;
    }
    check(j == without[f].size(), fmt::format("frame {}: fewer commands with the requests", f));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_stderr = dup(2);
  kestrel::log_config().logLevel = 4;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool widescreen = in.take<uint8_t>() & 1;
  const std::vector<Operation> ops = operations(in);
  Run with, without;
  const Frames requested = with.play(ops, widescreen, true);
  compare(requested, without.play(ops, widescreen, false));
  return 0;
}
