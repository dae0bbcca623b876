#pragma once
// Big-endian cursor over one range of the command stream. Every read checks
// that its bytes are there; a read past the end is fatal, because a writer
// never publishes half a command. Decodes in place: read_bytes hands out
// pointers into the range. FIFO processor thread (or any one thread).
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestrel::gx {

struct ByteSpan {
  const uint8_t* data;
  uint64_t size;
};

struct Reader {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;

  uint64_t remaining() const { return size - pos; }

  uint8_t read_u8() {
    need(1);
    return data[pos++];
  }
  uint16_t read_u16() { return __builtin_bswap16(load<uint16_t>()); }
  uint32_t read_u32() { return __builtin_bswap32(load<uint32_t>()); }
  uint64_t read_u64() { return __builtin_bswap64(load<uint64_t>()); }
  float read_f32() { return std::bit_cast<float>(read_u32()); }

  ByteSpan read_bytes(uint64_t n) {
    need(n);
    const ByteSpan span{data + pos, n};
    pos += n;
    return span;
  }
  void skip(uint64_t n) {
    need(n);
    pos += n;
  }
  std::string read_string() {
    const uint16_t n = read_u16();
    const ByteSpan s = read_bytes(n);
    return std::string(reinterpret_cast<const char*>(s.data), s.size);
  }

  void need(uint64_t n) const {
    if (n > size - pos) overrun(n);
  }

 private:
  template <typename T>
  T load() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, data + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
  [[noreturn]] void overrun(uint64_t n) const;
};

// The bytes of a reader's range around the command at `at`, for fatal-error
// logs: from 16 bytes before it (or the range start) up to `after` bytes past
// it (or the range end), each " {:02x}" and the command's own byte "[{:02x}]".
struct HexDump {
  uint64_t first;
  uint64_t last;
  std::string text;
};
HexDump hex_dump_around(const Reader& reader, uint64_t at, uint64_t after);

}  // namespace kestrel::gx
