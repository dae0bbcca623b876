// Raw memory-card images as a damaged card or another tool may leave them,
// used through the card API the way the card service uses a slot: the input
// gives a 4 Mbit image's directory entries, allocation table, checksums left
// valid or not, a header size and a length cut short, then a list of calls
// (open, read, write, status, create, delete, list). Beyond crashes, it stops
// at a wrong result: a code outside the SDK's, a read that returns bytes from
// no block of the image file or writes past its length, a successful write
// that does not read back, a create whose blocks are not counted, or a listed
// save that cannot be opened.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/library_folder.h"
#include "kestrel/card/card_api.h"
#include "kestrel/card/card_blocks.h"
#include "kestrel/log.h"
#include "util/file_util.h"

using namespace kestrel::card;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kCardBlocks = 64;  // 4 Mbit
constexpr uint32_t kMaxTransfer = 3 * kBlockSize;

void check_code(int32_t result) {
  switch (result) {
    case CARD_RESULT_READY:
    case CARD_RESULT_NOCARD:
    case CARD_RESULT_NOFILE:
    case CARD_RESULT_IOERROR:
    case CARD_RESULT_BROKEN:
    case CARD_RESULT_EXIST:
    case CARD_RESULT_NOENT:
    case CARD_RESULT_INSSPACE:
    case CARD_RESULT_LIMIT:
    case CARD_RESULT_NAMETOOLONG:
    case CARD_RESULT_FATAL_ERROR: return;
    default: std::abort();
  }
}

// The data blocks of a fresh image: each holds bytes no other block holds at
// the same place, so a read shows which block it came from.
const std::vector<uint8_t>& data_blocks() {
  static const std::vector<uint8_t> blocks = [] {
    std::vector<uint8_t> bytes(size_t{kCardBlocks - kFirstDataBlock} * kBlockSize);
    uint32_t state = 0x9E3779B9u;
    for (uint8_t& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
  }();
  return blocks;
}

template <class Block>
void put_block(std::vector<uint8_t>& image, uint32_t index, const Block& block) {
  std::memcpy(image.data() + size_t{index} * kBlockSize, &block, sizeof block);
}

// The image the input describes, big-endian as a card holds it.
std::vector<uint8_t> build_image(FuzzInput& in) {
  const uint8_t flags = in.take<uint8_t>();
  const uint16_t sizeField = in.take<uint16_t>();
  const uint8_t cut = in.take<uint8_t>();
  const bool validChecksums = !(flags & 1);

  auto header = std::make_unique<CardHeader>();
  std::memset(header.get(), 0xFF, sizeof *header);
  header->formatTime = 0;
  header->sramBias = -192;
  header->sramLanguage = header->reserved0 = 0;
  header->deviceId = 0;
  header->sizeMbit = flags & 4 ? sizeField : kCardBlocks / 16;
  header->encoding = 0;
  if (validChecksums) update_header_checksum(*header);
  swap_header(*header);

  auto dir = std::make_unique<CardDirectory>();
  init_directory(*dir);
  const uint32_t entries = in.take<uint8_t>() % 9;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t kind = in.take<uint8_t>();
    const auto bytes = in.take_bytes(sizeof(CardDirEntry));
    CardDirEntry& e = dir->entries[i];
    std::memcpy(&e, bytes.data(), bytes.size());
    if (kind & 1) std::memcpy(e.gameName, "GAME01", 6);  // the slot's identity
    swap_dir_entry(e);
  }
  if (validChecksums) update_directory_checksum(*dir);
  swap_directory(*dir);

  auto bat = std::make_unique<CardBat>();
  init_bat(*bat, kCardBlocks);
  bat->freeBlocks = in.take<uint16_t>();
  bat->lastAllocated = in.take<uint16_t>();
  for (uint16_t b = kFirstDataBlock; b < kCardBlocks; ++b) bat->map[b - kFirstDataBlock] = in.take<uint16_t>();
  if (validChecksums) update_bat_checksum(*bat);
  swap_bat(*bat);

  std::vector<uint8_t> image(size_t{kCardBlocks} * kBlockSize);
  put_block(image, 0, *header);
  put_block(image, 1, *dir);
  put_block(image, 2, *dir);
  put_block(image, 3, *bat);
  put_block(image, 4, *bat);
  std::copy(data_blocks().begin(), data_blocks().end(), image.begin() + size_t{kFirstDataBlock} * kBlockSize);
  if (flags & 2) image.resize(image.size() - size_t{cut} % kCardBlocks * kBlockSize);
  return image;
}

struct Slot {
  fs::path image;
  std::vector<CARDFileInfo> open;  // handles of successful opens
  std::optional<std::vector<uint8_t>> bytes;  // the image file as last read; dropped by every change
};

const std::vector<uint8_t>& image_bytes(Slot& slot) {
  if (!slot.bytes) slot.bytes = read_file(slot.image).value_or(std::vector<uint8_t>{});
  return *slot.bytes;
}

// Every piece a read returns within one block comes from some block of the
// image file at the same place in it: never from past the file's end.
void check_read(Slot& slot, const uint8_t* data, uint32_t offset, uint32_t length) {
  const std::vector<uint8_t>& image = image_bytes(slot);
  uint32_t position = offset % kBlockSize;
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min(length - done, kBlockSize - position);
    bool found = false;
    for (size_t at = position; !found && at + chunk <= image.size(); at += kBlockSize)
      found = std::memcmp(image.data() + at, data + done, chunk) == 0;
    if (!found) std::abort();
    done += chunk;
    position = 0;
  }
}

// A read into a buffer with a guard after it: the guard must stay.
int32_t guarded_read(Slot& slot, CARDFileInfo& info, uint32_t length, uint32_t offset,
                     std::vector<uint8_t>& out) {
  constexpr uint8_t kGuard = 0xA5;
  out.assign(length + 64, kGuard);
  const int32_t result = CARDRead(&info, out.data(), static_cast<int32_t>(length), static_cast<int32_t>(offset));
  check_code(result);
  if (std::any_of(out.begin() + length, out.end(), [](uint8_t b) { return b != kGuard; })) std::abort();
  if (result == CARD_RESULT_READY) check_read(slot, out.data(), offset, length);
  out.resize(length);
  return result;
}

void remember(Slot& slot, int32_t result, const CARDFileInfo& info) {
  check_code(result);
  if (result == CARD_RESULT_READY && slot.open.size() < 4) slot.open.push_back(info);
}

std::string entry_name(int32_t fileNo) {
  CARDStat stat;
  if (CARDGetStatus(0, fileNo, &stat) != CARD_RESULT_READY) return "none";
  return std::string(stat.fileName, strnlen(stat.fileName, kFileNameLength));
}

void list_and_open(const Slot& slot) {
  std::vector<std::string> names;
  const bool listed = CARDRawListFiles(
      path_to_utf8(slot.image).c_str(), "GAME", "01",
      [](const char* name, void* out) { static_cast<std::vector<std::string>*>(out)->push_back(name); }, &names);
  if (!listed) return;
  for (const std::string& name : names) {
    CARDFileInfo info{};
    if (CARDOpen(0, name.c_str(), &info) != CARD_RESULT_READY) std::abort();
  }
}

void create(FuzzInput& in, Slot& slot) {
  int32_t bytesBefore = 0, filesBefore = 0;
  check_code(CARDFreeBlocks(0, &bytesBefore, &filesBefore));
  const uint32_t size = (1 + in.take<uint8_t>() % 8) * kBlockSize;
  const std::string name = "new" + std::to_string(in.take<uint8_t>() % 4);
  CARDFileInfo info{};
  const int32_t result = CARDCreate(0, name.c_str(), size, &info);
  slot.bytes.reset();
  remember(slot, result, info);
  if (result != CARD_RESULT_READY) return;
  int32_t bytesAfter = 0, filesAfter = 0;
  CARDFreeBlocks(0, &bytesAfter, &filesAfter);
  if (bytesAfter != bytesBefore - static_cast<int32_t>(size) || filesAfter != filesBefore - 1) std::abort();
}

void write_and_read_back(FuzzInput& in, Slot& slot, CARDFileInfo& info) {
  const uint32_t length = in.take<uint16_t>() % (kMaxTransfer + 1);
  const uint32_t offset = in.take<uint16_t>() * 2u;
  std::vector<uint8_t> data(length);
  for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + length);
  const int32_t result = CARDWrite(&info, data.data(), static_cast<int32_t>(length), static_cast<int32_t>(offset));
  check_code(result);
  slot.bytes.reset();
  if (result != CARD_RESULT_READY) return;
  std::vector<uint8_t> back;
  if (guarded_read(slot, info, length, offset, back) != CARD_RESULT_READY || back != data) std::abort();
}

void run(FuzzInput& in, Slot& slot) {
  for (int op = 0; op < 24 && !in.rest().empty(); ++op) {
    const uint8_t kind = in.take<uint8_t>();
    CARDFileInfo* handle = slot.open.empty() ? nullptr : &slot.open[(kind >> 3) % slot.open.size()];
    switch (kind % 8) {
      case 0: {
        CARDFileInfo info{};
        remember(slot, CARDFastOpen(0, in.take<uint8_t>() % 128, &info), info);
        break;
      }
      case 1: {
        CARDFileInfo info{};
        remember(slot, CARDOpen(0, entry_name(in.take<uint8_t>() % kDirEntryCount).c_str(), &info), info);
        break;
      }
      case 2:
        if (handle) {
          std::vector<uint8_t> out;
          guarded_read(slot, *handle, in.take<uint16_t>() % (kMaxTransfer + 1), in.take<uint16_t>() * 2u, out);
        }
        break;
      case 3:
        if (handle) write_and_read_back(in, slot, *handle);
        break;
      case 4: {
        // A status and an open agree on which numbers hold a save.
        const int32_t fileNo = in.take<uint8_t>() % 128;
        CARDStat stat;
        CARDFileInfo info{};
        const int32_t status = CARDGetStatus(0, fileNo, &stat);
        const int32_t opened = CARDFastOpen(0, fileNo, &info);
        check_code(status);
        check_code(opened);
        if ((status == CARD_RESULT_READY) != (opened == CARD_RESULT_READY)) std::abort();
        break;
      }
      case 5: create(in, slot); break;
      case 6:
        check_code(in.take<uint8_t>() & 1 ? CARDFastDelete(0, in.take<uint8_t>() % 128)
                                          : CARDDelete(0, entry_name(in.take<uint8_t>() % kDirEntryCount).c_str()));
        slot.open.clear();  // a deleted save's number may hold another one next
        slot.bytes.reset();
        break;
      case 7: list_and_open(slot); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 5;
  FuzzInput in(data, size);
  clear_library_folder();
  Slot slot{library_folder() / "MemoryCardA.USA.raw", {}, {}};
  if (!write_file(slot.image, build_image(in))) std::abort();
  detail::reset_card_library();
  CARDSetBackendKind(kBackendRawImage);
  CARDInit("GAME", "01");
  int32_t bytes = 0, files = 0;
  check_code(CARDCheck(0));
  check_code(CARDFreeBlocks(0, &bytes, &files));
  run(in, slot);
  detail::reset_card_library();
  return 0;
}
