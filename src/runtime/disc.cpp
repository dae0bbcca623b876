/*
 * Opens a disc image through nod, checks its header, DOL and FST, and turns the FST into a flat
 * list of files with full paths. open compares each offset and size it finds with the image size
 * or a fixed limit before relying on it, then hands the table to indexFst. Failures go through
 * fail or failInReader, which keep the reason in error and log it. Image bytes are fetched by
 * read, which locks the shared handle; open itself changes the fields without that lock, so it
 * must finish before other threads use the object.
 */
#include "runtime/disc.h"

#include "platform/nod.h"
#include "runtime/dol.h"
#include "runtime/log.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr std::size_t kHeaderSize = 0x440;
// An entry is three big-endian words: a type byte with a 24-bit name offset, then for a file its
// disc offset and length. A folder uses the third word for its end index.
constexpr std::size_t kFstEntrySize = 12;
// The FST is copied into the top of the console's 24 MiB of main memory.
constexpr std::uint32_t kMaxFstSize = 24u << 20;
// Far beyond any real disc path; keeps a hostile FST from making huge strings.
constexpr std::size_t kMaxPathLength = 4096;
// Short paths still add up: many files under one long folder name would turn a
// 24 MiB table into gigabytes of path text.
constexpr std::size_t kMaxTotalPathText = 64u << 20;

using guest::readBe32;

} // namespace

Disc& bootDisc = *new Disc; // never destroyed: detached readers may outlive main

Disc::~Disc() { nod_disc_close(handle); }

bool Disc::open(const std::string& utf8Path) {
  // Opened once per object; a second call starts over rather than leak.
  nod_disc_close(std::exchange(handle, nullptr));
  files.clear();
  gameId.clear();
  error.clear();
  if (nod_disc_open(utf8Path.c_str(), nullptr, &handle) != 0) {
    // Null makes read refuse to run after a failed open.
    handle = nullptr;
    return failInReader();
  }
  // Seeking to the end yields the image size, the bound for the checks that follow. The position
  // left behind does not matter, as read seeks for itself.
  const std::int64_t end = nod_seek(handle, 0, 2);
  if (end < 0) {
    return failInReader();
  }
  imageSize = static_cast<std::uint64_t>(end);

  std::uint8_t header[kHeaderSize];
  if (!read(0, header, sizeof(header))) {
    return fail("its header cannot be read");
  }
  // Kept as raw bytes, which may include NUL or control characters; use gameIdText wherever the ID
  // is shown.
  gameId.assign(reinterpret_cast<const char*>(header), 6);
  dolOffset = readBe32(header + 0x420);
  fstOffset = readBe32(header + 0x424);
  fstSize = readBe32(header + 0x428);

  if (fstSize > kMaxFstSize) {
    return fail("FST size %u exceeds the limit %u", fstSize, kMaxFstSize);
  }
  // Added in 64 bits: an offset of 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and
  // pass.
  if (std::uint64_t{fstOffset} + fstSize > imageSize) {
    return fail("FST at %u (%u bytes) lies past the end of the image (%llu bytes)", fstOffset, fstSize,
                static_cast<unsigned long long>(imageSize));
  }

  std::uint8_t dolBytes[dol::kHeaderSize];
  if (std::uint64_t{dolOffset} + sizeof(dolBytes) > imageSize) {
    return fail("DOL header at %u lies past the end of the image (%llu bytes)", dolOffset,
                static_cast<unsigned long long>(imageSize));
  }
  if (!read(dolOffset, dolBytes, sizeof(dolBytes))) {
    return fail("its DOL header cannot be read");
  }
  const dol::Header dolHeader = dol::parseHeader(dolBytes);
  for (int s = 0; s < dol::kSections; ++s) {
    const dol::Section& section = dolHeader.sections[s];
    // An absent section's offset is not checked, in line with extent(), which leaves it out as
    // well.
    if (section.size == 0) {
      continue;
    }
    // Section offsets count from the start of the DOL, so dolOffset is added before comparing with
    // the image size.
    const std::uint64_t sectionEnd = std::uint64_t{section.offset} + section.size;
    if (sectionEnd > std::numeric_limits<std::uint32_t>::max() || dolOffset + sectionEnd > imageSize) {
      return fail("DOL section %d ends at %llu, past the end of the image (%llu bytes)", s,
                  static_cast<unsigned long long>(dolOffset + sectionEnd), static_cast<unsigned long long>(imageSize));
    }
  }
  const std::uint64_t dolEnd = dolHeader.extent();
  // A sparse file, or a compressed image whose header claims a huge disc, must
  // not make boot allocate more than a DOL can mean.
  if (dolEnd > dol::kMaxSize) {
    return fail("the DOL's length %llu exceeds its header and guest RAM (%llu bytes)",
                static_cast<unsigned long long>(dolEnd), static_cast<unsigned long long>(dol::kMaxSize));
  }
  // The limit above makes this narrowing lossless.
  dolSize = static_cast<std::uint32_t>(dolEnd);

  std::vector<std::uint8_t> fst(fstSize, 0);
  if (!read(fstOffset, fst.data(), static_cast<std::int32_t>(fst.size()))) {
    return fail("its FST cannot be read");
  }
  if (!indexFst(fst)) {
    return false;
  }
  logMessage(kLogInfo, "disc %s: %zu files", gameIdText().c_str(), files.size());
  return true;
}

// Formats twice, once to measure and once to write. The first vsnprintf uses up args, so the
// second needs its own copy, made beforehand. If formatting fails, error ends up empty but the
// result is still false.
bool Disc::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  error.assign(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(error.data(), error.size() + 1, format, again);
  }
  va_end(again);
  logMessage(kLogError, "disc %s: %s", gameId.empty() ? "image" : gameIdText().c_str(), error.c_str());
  return false;
}

// Used when the reader itself reports the failure, so its own message becomes the reason.
bool Disc::failInReader() {
  error = nod_error_message();
  logMessage(kLogError, "nod: %s", error.c_str());
  return false;
}

// Walks the FST in entry order. A folder entry's word +8 is the index of the
// first entry after its contents, so a stack of open folders tells when a
// prefix ends; several folders may end at the same index.
bool Disc::indexFst(const std::vector<std::uint8_t>& fst) {
  const std::uint64_t tableSize = fst.size();
  // Entry 0 is the root, and its third word is the number of entries including itself. The names
  // follow directly after the table: with 3 entries they start at byte 36.
  const std::uint32_t count = tableSize >= kFstEntrySize ? readBe32(fst.data() + 8) : 0;
  if (count == 0 || std::uint64_t{count} * kFstEntrySize > tableSize) {
    return fail("FST entry count %u does not fit its %llu bytes", count,
                static_cast<unsigned long long>(tableSize));
  }
  const std::uint64_t strings = std::uint64_t{count} * kFstEntrySize;

  struct OpenFolder {
    std::uint32_t end;
    std::size_t prefixLength;
  };
  std::vector<OpenFolder> stack;
  std::string prefix;
  std::size_t pathText = 0;
  for (std::uint32_t i = 1; i < count; ++i) {
    // If folder A at entry 1 and folder B inside it at entry 2 both end at 4, then at i = 4 both
    // are popped and the prefix shrinks from "A/B/" to "A/" to nothing.
    while (!stack.empty() && i >= stack.back().end) {
      stack.pop_back();
      prefix.resize(stack.empty() ? 0 : stack.back().prefixLength);
    }
    const std::uint8_t* entry = fst.data() + std::uint64_t{i} * kFstEntrySize;
    const std::uint64_t nameAt = strings + (readBe32(entry) & 0xFFFFFF);
    // The terminator must lie inside the table, or the name would run past the buffer.
    const void* nul = nameAt < tableSize ? std::memchr(fst.data() + nameAt, 0, tableSize - nameAt) : nullptr;
    if (!nul) {
      return fail("FST entry %u has its name at %llu, outside the %llu-byte table", i,
                  static_cast<unsigned long long>(nameAt), static_cast<unsigned long long>(tableSize));
    }
    const char* name = reinterpret_cast<const char*>(fst.data() + nameAt);
    const std::size_t nameLength = static_cast<const std::uint8_t*>(nul) - (fst.data() + nameAt);
    if (prefix.size() + nameLength + 1 > kMaxPathLength) {
      return fail("FST entry %u makes a path longer than %zu bytes", i, kMaxPathLength);
    }

    if (entry[0] != 0) {
      const std::uint32_t end = readBe32(entry + 8);
      // A folder may not outlast its parent. That keeps the nearest end on top of the stack, which
      // is why the loop above tests just the top. An end of i + 1 is valid and means an empty
      // folder.
      const std::uint32_t limit = stack.empty() ? count : stack.back().end;
      if (end <= i || end > limit) {
        return fail("FST folder entry %u ends at %u, outside %u..%u", i, end, i + 1, limit);
      }
      prefix.append(name, nameLength).push_back('/');
      // The length is taken after the slash is added, so shrinking back to it restores this
      // folder's full prefix.
      stack.push_back({end, prefix.size()});
    } else {
      // Folder names count again for each file below them, because every stored path repeats its
      // prefix.
      pathText += prefix.size() + nameLength;
      if (pathText > kMaxTotalPathText) {
        return fail("FST paths exceed %zu bytes in total", kMaxTotalPathText);
      }
      DiscFile file{prefix + std::string(name, nameLength), readBe32(entry + 4), readBe32(entry + 8)};
      // Readers size their buffers by the length: it must lie on the image.
      if (std::uint64_t{file.offset} + file.length > imageSize) {
        return fail("FST file %s at %u (%u bytes) lies past the end of the image (%llu bytes)", file.path.c_str(),
                    file.offset, file.length, static_cast<unsigned long long>(imageSize));
      }
      files.push_back(std::move(file));
    }
  }
  return true;
}

// The backslash is escaped too, so a literal "\x41" in the ID cannot be confused with an escaped
// byte. The buffer of 5 holds the backslash, the x, two digits and the terminator.
std::string Disc::gameIdText() const {
  std::string text;
  for (const char c : gameId) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

// Returns false before a successful open, for a negative length and for an offset beyond the
// signed 64-bit range that nod_seek takes. On failure, part of dst may already be overwritten.
bool Disc::read(std::uint64_t offset, void* dst, std::int32_t length) {
  if (!handle || length < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto start = static_cast<std::int64_t>(offset);
  // Landing anywhere else would deliver bytes from the wrong place.
  if (nod_seek(handle, start, 0) != start) {
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t remaining = static_cast<std::size_t>(length);
  while (remaining > 0) {
    // One call may return fewer bytes than asked, hence the loop. A result of 0 before `length` is
    // reached fails without a log line; a negative one logs the reader's message.
    const std::int64_t got = nod_read(handle, out, remaining);
    if (got <= 0) {
      if (got < 0) {
        logMessage(kLogError, "nod: %s", nod_error_message());
      }
      return false;
    }
    out += got;
    remaining -= static_cast<std::size_t>(got);
  }
  return true;
}
