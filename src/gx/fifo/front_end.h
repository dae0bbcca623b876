#pragma once
// The GX FIFO front end: the guest's write-gather pipe, the CP, PE and PI
// register pages around it, and the splitter that cuts the gathered bytes into
// whole GX commands for a Sink. Boot maps the hardware (gx/fifo_hardware.h);
// the runtime resets the gather pipe on WPAR writes (gx/gather_pipe.h).
//
// Threads: everything runs on the guest CPU, one guest thread at a time, and
// takes no lock; statistics may be read from any thread (values may be stale).
#include <cstddef>
#include <cstdint>

namespace gxfifo {

// Receiver of whole guest commands, opcode first, in console byte order (a run
// of NOPs comes as one call). The bytes point into the splitter's buffer or
// into guest RAM and are valid only during the call.
class Sink {
 public:
  virtual void command(const uint8_t* bytes, size_t length) = 0;

 protected:
  ~Sink() = default;  // the one sink is a static object, never deleted through this
};

// One entry per vertex attribute in stream order: the position/normal matrix
// index, texture matrix indices 0-7, position, normal, colour 0 and 1, texture
// coordinates 0-7.
struct VertexLayout {
  struct Entry {
    uint32_t kind;        // matrix indices: 0 absent, 1 present; else 0 none, 1 direct, 2/3 8/16-bit index
    uint32_t size;        // bytes in each vertex
    uint32_t indexCount;  // array indices the attribute carries: 0, 1 or 3 (three-index normal)
  };
  static constexpr uint32_t kEntries = 21;
  static constexpr uint32_t kPosition = 9, kNormal = 10, kColor0 = 11, kTexCoord0 = 13;
  Entry entries[kEntries];
};

enum Statistic : uint32_t {
  kStatCommands,
  kStatDraws,
  kStatBpWrites,
  kStatXfLoads,
  kStatCpWrites,
  kStatDisplayLists,
  kStatDisplayCopies,
  kStatBytesFed,
  kStatFeedCpuNs,  // CPU time the splitter and the sink took, while timeFeeds is on
  kStatCount,
};

// Until a sink is set, commands are split and counted but go nowhere.
void setSink(Sink* sink);
// The write-gather hook: the low `size` bytes of value (1, 2 or 4), most
// significant first.
void gatherWrite(uint32_t value, uint32_t size);
// Copies the counters in Statistic order. Any thread.
void statistics(uint64_t out[kStatCount]);
// Whether kStatFeedCpuNs counts: it reads the thread's CPU clock twice per
// gathered burst, so only a measuring run turns it on. Any thread.
void timeFeeds(bool on);

// Layout, bytes per vertex and VAT word (0 A, 1 B, 2 C) of vertex format
// (format & 7) under the current VCD and VAT. The layout is valid until the
// next query or CP write.
const VertexLayout* vertexLayout(uint32_t format);
uint32_t vertexSize(uint32_t format);
uint32_t vatWord(uint32_t which, uint32_t format);

}  // namespace gxfifo
