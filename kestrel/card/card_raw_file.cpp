// The raw image's card-level half: mounting and loading the metadata, recording
// and writing new directory/table copies, commit, format and the repair of
// images written short.
#include "kestrel/card/card_raw_file.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kestrel/card/byte_order.h"
#include "kestrel/card/card_log.h"
#include "platform/path_status.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kHeaderOffset = 0x0000;
// In 0x2000-byte blocks: the header is block 0, the directory copies are blocks 1 and 2, the table
// copies blocks 3 and 4.
constexpr int64_t kDirOffset[2] = {0x2000, 0x4000};
constexpr int64_t kBatOffset[2] = {0x6000, 0x8000};

// Mixed into the serial bytes so the two slots' cards differ even when
// formatted in the same second.
constexpr uint8_t kSerialRows[2][12] = {
    {0x51, 0x56, 0x2D, 0x41, 0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15},
    {0x51, 0x56, 0x2D, 0x42, 0xC2, 0xB2, 0xAE, 0x35, 0x16, 0x56, 0x67, 0xB1},
};

// A card has 16 blocks per Mbit, so the accepted sizes run from 64 blocks (4 Mbit) to 2048 (128
// Mbit) and the block count fits 16 bits.
bool valid_size(uint32_t sizeMbit) {
  return sizeMbit == 4 || sizeMbit == 8 || sizeMbit == 16 || sizeMbit == 32 || sizeMbit == 64 ||
         sizeMbit == 128;
}

// Reads the bytes as stored, still big-endian; load() converts them later.
template <class Block>
bool read_block(const CardFile& file, Block& block, int64_t offset) {
  return file.read_at(&block, sizeof block, offset);
}

// A block copy converted to big-endian for the image.
template <class Block>
bool write_block(SDL_IOStream* stream, Block copy, void (*swap)(Block&), int64_t offset) {
  swap(copy);
  return ::write_at(stream, static_cast<uint64_t>(offset), &copy, sizeof copy);
}

}  // namespace

// Gives the metadata a defined state before an image is mounted: an erased header and tables for
// 2048 blocks, the count of a 128 Mbit card.
CardRawFile::CardRawFile() : meta_(std::make_unique<Metadata>()) {
  std::memset(&meta_->header, 0xFF, sizeof meta_->header);
  for (int i = 0; i < 2; ++i) {
    init_directory(meta_->dirs[i]);
    init_bat(meta_->bats[i], 2048);
  }
}

CardRawFile::~CardRawFile() { close(); }

// ---- identity ----

// The header cache is refilled only while no image is open: an open image's
// header would otherwise be written back as blank flash by the next commit.
void CardRawFile::set_identity(const char* gameCode, const char* makerCode) {
  if (!file_.openable()) std::memset(&meta_->header, 0xFF, sizeof meta_->header);
  if (has_length(gameCode, 4)) std::memcpy(gameCode_, gameCode, 5);
  if (has_length(makerCode, 2)) std::memcpy(makerCode_, makerCode, 3);
}

// Null clears the code, after which game_code() returns null; a code of the wrong length leaves
// the old one in place.
void CardRawFile::set_game_code(const char* code) {
  if (!code) std::memset(gameCode_, 0, sizeof gameCode_);
  else if (has_length(code, 4)) std::memcpy(gameCode_, code, 5);
}

void CardRawFile::set_maker_code(const char* code) {
  if (!code) std::memset(makerCode_, 0, sizeof makerCode_);
  else if (has_length(code, 2)) std::memcpy(makerCode_, code, 3);
}

const char* CardRawFile::game_code() const { return has_length(gameCode_, 4) ? gameCode_ : nullptr; }
const char* CardRawFile::maker_code() const { return has_length(makerCode_, 2) ? makerCode_ : nullptr; }

// ---- mounting and the metadata ----

bool CardRawFile::open(const fs::path& path) {
  // Changes not yet committed are dropped here. reopen() relies on this after a failed write; a
  // caller that wants to keep them calls close() first.
  dirty_ = false;
  loaded_ = false;
  path_ = path;
  remove_leftovers();
  file_ = CardFile(path);
  if (!file_.openable()) return false;
  // Read into a copy: a short image must not leave half its blocks in memory.
  auto read = std::make_unique<Metadata>();
  bool ok = read_block(file_, read->header, kHeaderOffset);
  for (int i = 0; i < 2 && ok; ++i) ok = read_block(file_, read->dirs[i], kDirOffset[i]);
  for (int i = 0; i < 2 && ok; ++i) ok = read_block(file_, read->bats[i], kBatOffset[i]);
  if (!ok) {
    // With no openable file, load() answers NOCARD instead of working on the metadata of the card
    // mounted before.
    file_ = CardFile();
    return false;
  }
  meta_ = std::move(read);
  legacy_repair();
  return true;
}

void CardRawFile::close() {
  // The commit must come before the file is let go and can itself remount the image when it fails,
  // so the state is cleared after it.
  if (file_.openable()) commit();
  loaded_ = false;
  file_ = CardFile();
}

bool CardRawFile::reopen() { return open(path_); }

// A whole copy of the image each, left by writes cut off before their rename.
void CardRawFile::remove_leftovers() const {
  if (path_.empty()) return;
  const LeftoverSweep sweep = remove_writer_leftovers_for(path_);
  if (!sweep.line.empty()) Log.log(sweep.level, "{}", sweep.line);
}

fs::path CardRawFile::path() const { return path_; }

// Which copy is current is decided by serial-number order of the 16-bit
// update counters, so the counter wrapping from 0xFFFF to 0 keeps the newer copy.
int32_t CardRawFile::load() {
  if (!file_.openable()) return CARD_RESULT_NOCARD;
  // The conversion below works in place, so it must run once per mount; a second pass would turn
  // the fields back to big-endian.
  if (loaded_) return CARD_RESULT_READY;
  Metadata& m = *meta_;
  swap_header(m.header);
  blocks_ = static_cast<uint16_t>(m.header.sizeMbit * 16u);
  for (int i = 0; i < 2; ++i) {
    swap_directory(m.dirs[i]);
    swap_bat(m.bats[i]);
  }
  // A damaged copy is overwritten by its sound twin before the counters are compared, so a corrupt
  // counter cannot win. If both are damaged they stay as they are, and status() reports the card
  // as broken.
  const bool dir0 = directory_checksum_valid(m.dirs[0]), dir1 = directory_checksum_valid(m.dirs[1]);
  if (!dir0 && dir1) m.dirs[0] = m.dirs[1];
  else if (!dir1 && dir0) m.dirs[1] = m.dirs[0];
  const bool bat0 = bat_checksum_valid(m.bats[0]), bat1 = bat_checksum_valid(m.bats[1]);
  if (!bat0 && bat1) m.bats[0] = m.bats[1];
  else if (!bat1 && bat0) m.bats[1] = m.bats[0];
  // With copy 1 at 0x0000 and copy 0 at 0xFFFF the 16-bit difference is 1, so copy 1 is newer; the
  // other way round it is -1 and copy 0 wins. Equal counters choose copy 1.
  const auto newer = [](uint16_t c1, uint16_t c0) { return static_cast<int16_t>(c1 - c0) >= 0; };
  currentDir_ = newer(m.dirs[1].updateCounter, m.dirs[0].updateCounter) ? 1 : 0;
  currentBat_ = newer(m.bats[1].updateCounter, m.bats[0].updateCounter) ? 1 : 0;
  loaded_ = true;
  return CARD_RESULT_READY;
}

int32_t CardRawFile::status() {
  // load() succeeds even on damaged metadata, so the checksums are tested here. One sound copy of
  // each pair is enough.
  if (const int32_t result = load()) return result;
  Metadata& m = *meta_;
  const bool header = header_checksum_valid(m.header);
  const bool dir = directory_checksum_valid(m.dirs[0]) || directory_checksum_valid(m.dirs[1]);
  const bool bat = bat_checksum_valid(m.bats[0]) || bat_checksum_valid(m.bats[1]);
  return header && dir && bat ? CARD_RESULT_READY : CARD_RESULT_BROKEN;
}

ProbeResult CardRawFile::probe(const fs::path& path) {
  SDL_PathInfo info;
  const std::string utf8 = path_to_utf8(path);
  if (platform::queryPathStatus(utf8.c_str(), nullptr) != platform::PathStatus::Present ||
      !SDL_GetPathInfo(utf8.c_str(), &info)) {
    return {};
  }
  // The size in Mbit comes from the file length alone, without reading the contents: 16777216
  // bytes >> 17 is 128.
  return {CARD_RESULT_READY, static_cast<int32_t>((info.size >> 17) & 0xFFFFFFF),
          static_cast<int32_t>(kBlockSize)};
}

// Directory and table always flip together, so one atomic image write holds a
// matching pair.
void CardRawFile::record(const CardDirectory& dir, const CardBat& table) {
  Metadata& m = *meta_;
  // Flipping first makes the older copy the target, so the state before the change survives in the
  // other one. The counter goes one above the source's, which makes load() pick this copy at the
  // next mount. Nothing reaches the file until a commit.
  currentDir_ ^= 1;
  m.dirs[currentDir_] = dir;
  m.dirs[currentDir_].updateCounter = static_cast<uint16_t>(dir.updateCounter + 1);
  update_directory_checksum(m.dirs[currentDir_]);
  currentBat_ ^= 1;
  m.bats[currentBat_] = table;
  m.bats[currentBat_].updateCounter = static_cast<uint16_t>(table.updateCounter + 1);
  update_bat_checksum(m.bats[currentBat_]);
  dirty_ = true;
}

// Expects metadata in host order, since write_block swaps each block. Checksums are recomputed on
// local copies, so an entry edited directly in the current directory is still written with a
// matching sum.
bool CardRawFile::write_metadata(SDL_IOStream* stream) {
  const Metadata& m = *meta_;
  if (!write_block(stream, m.header, swap_header, kHeaderOffset)) return false;
  for (int i = 0; i < 2; ++i) {
    CardDirectory dir = m.dirs[i];
    update_directory_checksum(dir);
    CardBat table = m.bats[i];
    update_bat_checksum(table);
    if (!write_block(stream, dir, swap_directory, kDirOffset[i]) ||
        !write_block(stream, table, swap_bat, kBatOffset[i])) {
      return false;
    }
  }
  return true;
}

int32_t CardRawFile::commit() {
  if (!dirty_) return CARD_RESULT_READY;
  // The new image starts as a copy of the old one, which carries the data blocks over; only the
  // five metadata blocks are then overwritten.
  AtomicFileWriter writer = AtomicFileWriter::open(path_, AtomicFileWriter::Mode::CopyExisting);
  if (writer.is_open() && write_metadata(writer.stream()) && writer.commit()) {
    dirty_ = false;
    return CARD_RESULT_READY;
  }
  // Logged before cancel() and reopen(), as further SDL calls could replace the error text.
  Log.error("Failed to write card image '{}': {}", path_to_utf8(path_), SDL_GetError());
  writer.cancel();
  // Reading the image again drops the changes that could not be written, so memory matches the
  // file.
  reopen();
  return CARD_RESULT_IOERROR;
}

// ---- card-level queries ----

void CardRawFile::serial(uint64_t* serial) {
  if (!serial) return;
  *serial = 0;
  if (load() != 0) return;
  // The serial is the XOR of the first 32 header bytes taken as four big-endian words. It is
  // defined on the image's byte order, so a copy is swapped back first.
  CardHeader onCard = meta_->header;
  swap_header(onCard);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&onCard);
  for (int word = 0; word < 4; ++word) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[word * 8 + i];
    *serial ^= value;
  }
}

void CardRawFile::checksums(uint16_t* checksum, uint16_t* inverse) {
  const bool ok = load() == 0;
  if (checksum) *checksum = ok ? meta_->header.checksum : 0;
  if (inverse) *inverse = ok ? meta_->header.checksumInv : 0;
}

void CardRawFile::free_space(int32_t* bytes, int32_t* files) {
  const bool ok = load() == 0;
  // An empty 128 Mbit card has 2048 - 5 = 2043 free blocks, which gives 0xFF6000 bytes.
  if (bytes) *bytes = ok ? static_cast<int32_t>(bat().freeBlocks * kBlockSize) : 0;
  if (files) *files = ok ? count_free_entries(directory()) : 0;
}

void CardRawFile::encoding(uint16_t* encoding) {
  if (encoding) *encoding = load() == 0 ? meta_->header.encoding : 0;
}

// ---- format and repair ----

int32_t CardRawFile::format(int32_t slot, int32_t sizeMbit, uint16_t encoding) {
  // A bad size is refused before anything in memory or on disk changes.
  if (sizeMbit < 0 || !valid_size(static_cast<uint32_t>(sizeMbit))) return CARD_RESULT_FATAL_ERROR;
  Metadata& m = *meta_;
  CardHeader& h = m.header;
  std::memset(&h, 0xFF, sizeof h);
  h.formatTime = static_cast<uint64_t>(card_time());
  uint64_t state = h.formatTime;
  // Each round advances the state and takes its top byte, mixed with the slot's row; any slot
  // other than 0 uses the second row.
  for (int i = 0; i < 12; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    h.serial[i] = static_cast<uint8_t>((state >> 56) ^ kSerialRows[slot == 0 ? 0 : 1][i]);
  }
  h.sramBias = -192;
  h.sramLanguage = 0;
  h.reserved0 = 0;
  h.deviceId = 0;
  h.sizeMbit = static_cast<uint16_t>(sizeMbit);
  h.encoding = encoding;
  blocks_ = static_cast<uint16_t>(sizeMbit * 16);
  update_header_checksum(h);
  for (int i = 0; i < 2; ++i) {
    init_directory(m.dirs[i]);
    init_bat(m.bats[i], blocks_);
  }
  // Both copies were just initialised alike, and load() also picks copy 1 on equal counters, so a
  // remount agrees with this choice.
  currentDir_ = currentBat_ = 1;
  dirty_ = false;

  // This needs only path_, which open() sets even when it fails; that is how CARDInit makes a card
  // where no file exists yet.
  AtomicFileWriter writer = AtomicFileWriter::open(path_, AtomicFileWriter::Mode::Empty);
  bool ok = writer.is_open() && write_metadata(writer.stream());
  const std::vector<uint8_t> erased(kBlockSize, 0xFF);
  // Writing the data blocks as erased flash also brings the file to its full length: 2048 blocks
  // make 16 MiB.
  for (uint32_t b = kFirstDataBlock; ok && b < blocks_; ++b) {
    ok = ::write_at(writer.stream(), uint64_t{b} * kBlockSize, erased.data(), erased.size());
  }
  if (ok && writer.commit()) {
    file_ = CardFile(path_);
    // The metadata in memory is already in host order, so load() must not convert it again.
    loaded_ = true;
    return file_.openable() ? CARD_RESULT_READY : CARD_RESULT_IOERROR;
  }
  Log.error("Failed to format card image '{}': {}", path_to_utf8(path_), SDL_GetError());
  writer.cancel();
  // The header and tables in memory were already overwritten, so the old image, if there is one,
  // is read back.
  reopen();
  return CARD_RESULT_IOERROR;
}

// Older versions wrote images 4 blocks short; the missing blocks are appended
// as erased flash when nothing claims them.
void CardRawFile::legacy_repair() {
  const uint16_t sizeMbit = to_big16(meta_->header.sizeMbit);  // still as read
  const uint64_t full = uint64_t{sizeMbit} * 16 * kBlockSize;
  // The size is checked first because a size of 0 would make the subtraction wrap. A 128 Mbit
  // image qualifies at exactly 16777216 - 32768 = 16744448 bytes.
  if (!valid_size(sizeMbit) || file_.size() != full - kLegacyShortfall) return;
  const std::string where = path_to_utf8(path_);
  // load() also sets blocks_ and the current table, which the loop below depends on.
  if (load() != 0 || status() != 0) {
    Log.warn("Not repairing legacy raw card image with invalid metadata: {}", where);
    return;
  }
  for (uint32_t b = blocks_ - 4u; b < blocks_; ++b) {
    // A nonzero table value means the block belongs to a save. Its data is absent from the file,
    // and blank blocks would hide that. On a 2048-block card this looks at blocks 2044 to 2047.
    if (bat_next(bat(), static_cast<uint16_t>(b)) != 0) {
      Log.warn("Not repairing legacy raw card image because missing block {} is allocated: {}", b, where);
      return;
    }
  }
  const std::vector<uint8_t> erased(kLegacyShortfall, 0xFF);
  // The write starts at the present end of the file, 0xFF8000 for 128 Mbit. A failure is only
  // logged, and open() still succeeds.
  if (file_.write_at(erased.data(), kLegacyShortfall, static_cast<int64_t>(full - kLegacyShortfall))) {
    Log.info("Repaired legacy raw card image: {}", where);
  } else {
    Log.error("Failed to repair legacy raw card image: {}", where);
  }
}

}  // namespace kestrel::card
