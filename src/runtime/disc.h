#pragma once
// The open disc image: header fields, the DOL and FST locations and the file
// list, read through the disc-image reader (platform/nod.h), which presents
// every supported container as one flat byte range.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct NodHandle;

// The image formats Disc::open reads, as players know them by file name.
inline constexpr const char kDiscImageFormats[] = ".iso, .gcm, .ciso or .gcz";

struct DiscFile {
  std::string path; // folders and name joined by "/", no leading "/"
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

class Disc {
public:
  Disc() = default;
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  // Opens and indexes the image; once per object. False (and a logged reason)
  // when the image cannot be opened or its header, DOL or FST is damaged.
  bool open(const std::string& utf8Path);
  // Exactly `length` bytes at a disc offset. Any thread may call it.
  bool read(std::uint64_t offset, void* dst, std::int32_t length);
  // The game ID as messages, log and protocol lines show it: it is disc data,
  // so bytes outside printable ASCII (and the backslash) appear as \xNN.
  std::string gameIdText() const;

  // Written only inside open(), read without a lock afterwards.
  NodHandle* handle = nullptr;
  std::string gameId;
  std::uint32_t dolOffset = 0;
  std::uint32_t fstOffset = 0;
  std::uint32_t fstSize = 0;
  // The DOL's length: the largest section end (checked to lie on the disc).
  std::uint32_t dolSize = 0;
  std::uint64_t imageSize = 0;
  std::vector<DiscFile> files;
  // Why the last open() failed, as its log line says it (for the player's
  // message); empty after a successful open.
  std::string error;

private:
  bool indexFst(const std::vector<std::uint8_t>& fst);
  // Logs and keeps the reason; false.
  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool failInReader();

  std::mutex mutex_; // one seek and its reads form one unit on the handle
};

// The disc the game runs from: opened once by boot, read by the DVD service
// and the overlay code, kept open until the process ends.
extern Disc& bootDisc;
