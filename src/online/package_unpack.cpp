#include "online/package_unpack.h"

#include "platform/utf8_thread_locale.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace update {

namespace fs = std::filesystem;

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Links followed while resolving one path, as the system's own limit.
constexpr int kMaxLinksFollowed = 40;

constexpr la_int64_t kTarBlock = 512;
constexpr size_t kReadBlock = 65536;

// Zip records: the end record (its comment follows), the zip64 end record
// (without its extensible data) and the zip64 locator between the two.
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kMaxCommentSize = 0xFFFF;
constexpr uint64_t kZip64RecordSize = 56;
constexpr uint64_t kMaxZip64RecordSize = 16384;  // libarchive takes no larger one
constexpr uint64_t kZip64LocatorSize = 20;

constexpr char kZipCutShort[] = "a zip without its central directory: cut short or damaged";

// Every format libarchive's "all" reads, in its order, but zip only through
// its central directory: the streaming zip reader takes a zip whose central
// directory is cut off or damaged from its local headers, which carry no
// modes and no link types, and ends it where the cut is. A release unpacked
// so loses its execute bits and links and cannot start.
void supportFormats(archive* a) {
  archive_read_support_format_ar(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_empty(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_mtree(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_xar(a);
  archive_read_support_format_warc(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_zip_seekable(a);
}

// Whether the file begins as a zip does (a local header).
bool startsLikeZip(const fs::path& package) {
  char magic[4] = {};
  std::ifstream in(package, std::ios::binary);
  return in.read(magic, sizeof magic) && std::memcmp(magic, "PK\3\4", sizeof magic) == 0;
}

bool readsAs(archive* in, int format) { return (archive_format(in) & ARCHIVE_FORMAT_BASE_MASK) == format; }

// Up to `size` bytes of `file` from `offset`: fewer where the file ends.
std::string bytesAt(std::ifstream& file, uint64_t offset, uint64_t size) {
  file.clear();
  if (!file.seekg(0, std::ios::end)) return {};
  const uint64_t end = static_cast<uint64_t>(file.tellg());
  if (offset >= end) return {};
  std::string bytes(static_cast<size_t>(std::min(size, end - offset)), '\0');
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file ? bytes : std::string();
}

// The little-endian number of `width` bytes at `at`.
uint64_t littleEndian(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where a zip's records place its central directory: `size` bytes from
// `offset`, which must end at `end`, where the records begin.
struct DirectoryPlace {
  uint64_t offset;
  uint64_t size;
  uint64_t end;
};

// The place the zip64 end record gives, which `locator` (read at
// `locatorAt`) points to; nothing unless the record describes one disk, is
// whole as libarchive takes it and ends where the locator starts.
std::optional<DirectoryPlace> zip64Directory(std::ifstream& file, std::string_view locator, uint64_t locatorAt) {
  const uint64_t at = littleEndian(locator, 8, 8);
  const std::string record = bytesAt(file, at, kZip64RecordSize);
  if (littleEndian(locator, 4, 4) != 0 || littleEndian(locator, 16, 4) != 1 || record.size() != kZip64RecordSize ||
      record.compare(0, 4, "PK\6\6") != 0 || at > locatorAt) {
    return std::nullopt;
  }
  const uint64_t size = locatorAt - at;  // the record's, with its extensible data
  if (size < kZip64RecordSize || size > kMaxZip64RecordSize || littleEndian(record, 4, 8) != size - 12 ||
      littleEndian(record, 16, 4) != 0 || littleEndian(record, 20, 4) != 0 ||
      littleEndian(record, 24, 8) != littleEndian(record, 32, 8)) {
    return std::nullopt;
  }
  return DirectoryPlace{littleEndian(record, 48, 8), littleEndian(record, 40, 8), at};
}

// Whether a zip ends as a whole one does: its last end record ends the file
// with its comment, but for zeros (a packer writing to a pipe pads its last
// block), and its central directory lies right before it (or before the
// zip64 end record and locator between them) at the offset the records give.
// libarchive takes the last end record among the file's last 16 KiB and a
// central directory found anywhere before it, moving every offset to suit: a
// release cut inside its central directory reads as an uncompressed zip among
// its last files, and one cut in the zeros after such a zip's end record as
// that zip. Its records count from its own start, which is past the
// release's first header, so its directory is not where they place it.
bool zipEndsWhole(const fs::path& package) {
  std::ifstream file(package, std::ios::binary);
  if (!file.seekg(0, std::ios::end)) return false;
  const uint64_t size = static_cast<uint64_t>(file.tellg());
  if (size < kEndRecordSize) return false;
  const uint64_t tailAt = size - std::min(size, kEndRecordSize + kMaxCommentSize);
  const std::string tail = bytesAt(file, tailAt, size - tailAt);
  const size_t at = tail.rfind("PK\5\6", tail.size() - kEndRecordSize);
  if (at == std::string::npos) return false;
  const size_t recordEnd = at + kEndRecordSize + littleEndian(tail, at + 20, 2);
  if (recordEnd > tail.size() || tail.find_first_not_of('\0', recordEnd) != std::string::npos) return false;
  const uint64_t record = tailAt + at;
  DirectoryPlace directory{littleEndian(tail, at + 16, 4), littleEndian(tail, at + 12, 4), record};
  if (record >= kZip64LocatorSize) {
    const uint64_t locatorAt = record - kZip64LocatorSize;
    const std::string locator = bytesAt(file, locatorAt, kZip64LocatorSize);
    if (locator.compare(0, 4, "PK\6\7") == 0) {
      const auto zip64 = zip64Directory(file, locator, locatorAt);
      if (!zip64) return false;
      directory = *zip64;
    }
  }
  const auto [offset, length, end] = directory;
  return offset <= end && end - offset == length && (length == 0 || bytesAt(file, offset, 4) == "PK\1\2");
}

// Whether a tar read up to `end` of its stream, as its filters unpack it,
// ends in its end-of-archive marker. The tar reader also ends without a word
// at an entry boundary, after the marker's first block or after a pax global
// header, which may as well stand right before the marker. So the last header
// read, which began at `lastHeaderAt` past the last file's data (zeros of its
// own maybe), must have taken two blocks of zeros at its end: which blocks it
// took libarchive neither tells nor keeps, and the stream is read again.
bool endsInTarMarker(const fs::path& package, la_int64_t lastHeaderAt, la_int64_t end) {
  const la_int64_t from = end - 2 * kTarBlock;
  std::unique_ptr<archive, ReaderDeleter> raw(archive_read_new());
  archive_entry* entry = nullptr;
  if (from < lastHeaderAt || !raw || archive_read_support_filter_all(raw.get()) != ARCHIVE_OK ||
      archive_read_support_format_raw(raw.get()) != ARCHIVE_OK ||
      archive_read_open_filename(raw.get(), package.c_str(), kReadBlock) != ARCHIVE_OK ||
      archive_read_next_header(raw.get(), &entry) != ARCHIVE_OK) {
    return false;
  }
  la_int64_t zeros = 0;
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (archive_read_data_block(raw.get(), &block, &size, &offset) == ARCHIVE_OK && offset < end) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    const la_int64_t first = std::max(offset, from);
    const la_int64_t last = std::min(offset + static_cast<la_int64_t>(size), end);
    if (first >= last) continue;
    if (!std::all_of(bytes + (first - offset), bytes + (last - offset), [](unsigned char b) { return b == 0; })) {
      return false;
    }
    zeros += last - first;
  }
  return zeros == 2 * kTarBlock;
}

// The links written so far under `folder`; one that cannot be read is taken
// as leading out.
LinkAt linksUnder(const fs::path& folder) {
  return [folder](const fs::path& relative) -> std::optional<fs::path> {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(folder / relative, ec))) return std::nullopt;
    fs::path target = fs::read_symlink(folder / relative, ec);
    return ec ? fs::path("/") : target;
  };
}

// Whether a link stored at `entry` and pointing at `target` resolves inside,
// through the links written so far.
bool linkStaysInside(const fs::path& entry, const char* target, const fs::path& folder) {
  if (!target || !*target) return false;
  return resolvesInside(entry.parent_path() / fs::path(target), linksUnder(folder));
}

// A link checked when it was written can lead out through a link written
// after it: every link is checked again once all are in place. Why the
// unpacked folder may not be used, or empty.
std::string checkUnpackedLinks(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path relative = it->path().lexically_relative(folder);
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || !resolvesInside(relative.parent_path() / target, linksUnder(folder))) {
      return "a link leaves the folder: " + relative.string();
    }
  }
  return ec ? ec.message() : std::string();
}

// A folder entry naming the unpack folder itself ("./", as a package packed
// from "." begins): there is nothing to make.
bool isTheFolderItself(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name && archive_entry_filetype(entry) == AE_IFDIR && !archive_entry_hardlink(entry) &&
         fs::path(name).lexically_normal() == ".";
}

// Why `entry` may not be written, or empty when it may; rewrites its paths to
// lie under `folder`.
std::string checkEntry(archive_entry* entry, const fs::path& folder) {
  const char* name = archive_entry_pathname(entry);
  if (!name || !staysInside(name)) return std::string("an entry leaves the folder: ") + (name ? name : "?");
  const fs::path relative = fs::path(name).lexically_normal();
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    if (!staysInside(hardlink)) return std::string("a hard link leaves the folder: ") + name;
    archive_entry_copy_hardlink(entry, (folder / fs::path(hardlink).lexically_normal()).c_str());
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
      case AE_IFDIR:
        break;
      case AE_IFLNK:
        if (!linkStaysInside(relative, archive_entry_symlink(entry), folder)) {
          return std::string("a link leaves the folder: ") + name;
        }
        break;
      default:
        return std::string("an entry is neither a file, a folder nor a link: ") + name;
    }
  }
  archive_entry_copy_pathname(entry, (folder / relative).c_str());
  return {};
}

// The share of the byte limit still free. An entry takes what the system
// will show as its size: the size it declares, which the writer pads it to,
// and past that as far as its data reaches, a sparse entry's holes included.
struct Budget {
  uint64_t bytesLeft;
  uint64_t entryTaken = 0;  // by the entry being written

  void startEntry() { entryTaken = 0; }
  // The entry reaches `end` bytes.
  bool reach(uint64_t end) {
    if (end <= entryTaken) return true;
    if (end - entryTaken > bytesLeft) return false;
    bytesLeft -= end - entryTaken;
    entryTaken = end;
    return true;
  }
};

// libarchive's own words where it has them.
std::string archiveError(archive* a, const char* otherwise) {
  const char* why = archive_error_string(a);
  std::string text = why ? why : otherwise;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The reader's words; when the package's bytes were at fault, not the
// system, the package is damaged, and the player is told so unless the words
// say it already. libarchive marks such faults with its format code (EILSEQ
// here) or its -1.
std::string readError(archive* in, const char* otherwise) {
  std::string text = archiveError(in, otherwise);
  const int code = archive_errno(in);
  if ((code == EILSEQ || code < 0) && text.find("amaged") == std::string::npos) text += ": damaged";
  return text;
}

// Whether the warning just given on a zip entry's header says that its local
// header disagrees with its central record (its sizes or checksum). The
// reader then unpacks it as the local header has it: a link's target is cut
// or lengthened to it, checked against nothing else, and a file may be whole
// by one record and not by the other. Its other header warnings (a name that
// cannot be converted) leave the entry as the packer made it.
bool unlikeItsCentralRecord(archive* in) {
  const char* why = archive_error_string(in);
  return readsAs(in, ARCHIVE_FORMAT_ZIP) && why && std::string_view(why).starts_with("Inconsistent ");
}

// The writer's words with the system's reason of the call that failed
// ("Write failed: No space left on device"); the reader's codes are its own.
std::string writeError(archive* out) {
  std::string text = archiveError(out, "write error");
  if (const int code = archive_errno(out); code > 0) {
    const std::string reason = std::generic_category().message(code);
    if (text.find(reason) == std::string::npos) text += ": " + reason;
  }
  return text;
}

std::string tooLarge(const UnpackLimits& limits) {
  return "it unpacks to more than " + std::to_string(limits.bytes >> 20) + " MiB";
}

// Writes the entry's data and finishes it; why that failed, or empty.
// libarchive reports a zip entry whose data does not match its checksum or
// size, and a write the disk refused, only as warnings, and pads a file whose
// writes failed to its declared size with zeros: any warning fails the entry.
// A file's data must also end at the size it declares, which the writer pads
// it to: a zip entry whose records give no packed bytes is read as empty,
// unchecked, whatever size they declare (the central record's in a zip with
// data descriptors, whose local headers give none). A sparse entry may end in
// a hole. `name` is the entry's name in the package.
std::string copyData(archive* in, archive* out, archive_entry* entry, const std::string& name, Budget& budget,
                     const UnpackLimits& limits) {
  const bool sized = archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry);
  const la_int64_t declared = archive_entry_size(entry);
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t reached = 0;
  for (;;) {
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK || offset < 0) return readError(in, "bad entry data");
    reached = std::max(reached, offset + static_cast<la_int64_t>(size));
    if (sized && reached > declared) return "the data of " + name + " runs past its size: damaged";
    if (!budget.reach(static_cast<uint64_t>(offset) + size)) return tooLarge(limits);
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) return writeError(out);
  }
  if (sized && reached < declared && archive_entry_sparse_count(entry) == 0) {
    return "the data of " + name + " ends short of its size: damaged";
  }
  return archive_write_finish_entry(out) == ARCHIVE_OK ? std::string() : writeError(out);
}

}  // namespace

bool resolvesInside(const fs::path& relative, const LinkAt& linkAt) {
  if (relative.has_root_path()) return false;
  std::vector<fs::path> pending(relative.begin(), relative.end());
  std::reverse(pending.begin(), pending.end());  // the next part last
  fs::path reached;
  int followed = 0;
  while (!pending.empty()) {
    const fs::path part = pending.back();
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (reached.empty()) return false;
      reached = reached.parent_path();
      continue;
    }
    const std::optional<fs::path> target = linkAt(reached / part);
    if (!target) {
      reached /= part;
      continue;
    }
    if (++followed > kMaxLinksFollowed || target->is_absolute()) return false;
    for (auto it = target->end(); it != target->begin();) pending.push_back(*--it);
  }
  return true;
}

bool staysInside(const fs::path& relative) {
  const std::string& text = relative.native();
  if (text.empty() || relative.is_absolute() || text.find_first_of("\r\n") != std::string::npos) return false;
  const fs::path normal = relative.lexically_normal();
  return !normal.empty() && normal != "." && *normal.begin() != "..";
}

bool extractPackage(const fs::path& package, const fs::path& folder, std::string& error, const UnpackLimits& limits) {
  auto fail = [&](const std::string& reason) {
    error = "the package could not be unpacked (" + reason + ")";
    return false;
  };
  // Names are read as UTF-8 (a zip's flagged ones, a pax tar's) and written
  // as they are. Set before the readers are made, which take the encoding
  // once, and kept until they are gone.
  const platform::Utf8ThreadLocale utf8Names;
  // Libarchive's link check looks at every folder of the path: a link above
  // the unpack folder (a linked home or /tmp) must not fail each entry.
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return fail(ec.message());
  std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  supportFormats(in.get());
  archive_read_support_filter_all(in.get());
  // Owners are not restored; the mode is, without set-id bits, as umask allows.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // A file it opens is seekable, which the zip reader needs.
  if (archive_read_open_filename(in.get(), package.c_str(), kReadBlock) != ARCHIVE_OK) {
    return fail(startsLikeZip(package) ? kZipCutShort : readError(in.get(), "cannot open"));
  }
  Budget budget{limits.bytes};
  for (uint64_t entries = 0;; ++entries) {
    // Where this header read begins: past the data of every entry written.
    const la_int64_t headerAt = archive_filter_bytes(in.get(), 0);
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    // Judged before what libarchive read counts: it may be another zip's.
    if (entries == 0 && readsAs(in.get(), ARCHIVE_FORMAT_ZIP) && !zipEndsWhole(package)) return fail(kZipCutShort);
    if (rc == ARCHIVE_EOF) {
      // An empty package is no release either.
      if (entries == 0) return fail("no entry could be read from it: damaged");
      if (readsAs(in.get(), ARCHIVE_FORMAT_TAR) &&
          !endsInTarMarker(package, headerAt, archive_filter_bytes(in.get(), 0))) {
        return fail("a tar without its end-of-archive marker: cut short");
      }
      const std::string refused = checkUnpackedLinks(base);
      return refused.empty() || fail(refused);
    }
    if (rc < ARCHIVE_WARN || (rc == ARCHIVE_WARN && unlikeItsCentralRecord(in.get()))) {
      return fail(readError(in.get(), "bad entry"));
    }
    if (entries == limits.entries) return fail("it holds more than " + std::to_string(limits.entries) + " entries");
    if (isTheFolderItself(entry)) continue;
    const char* stored = archive_entry_pathname(entry);
    const std::string name = stored ? stored : "?";  // checkEntry rewrites it
    if (std::string refused = checkEntry(entry, base); !refused.empty()) return fail(refused);
    budget.startEntry();
    if (archive_entry_size_is_set(entry) &&
        (archive_entry_size(entry) < 0 || !budget.reach(static_cast<uint64_t>(archive_entry_size(entry))))) {
      return fail(tooLarge(limits));
    }
    // A refused header made nothing, and its path may run through a link.
    const int header = archive_write_header(out.get(), entry);
    if (header < ARCHIVE_WARN) return fail(writeError(out.get()));
    const std::string failed = header == ARCHIVE_OK ? copyData(in.get(), out.get(), entry, name, budget, limits)
                                                    : writeError(out.get());
    if (!failed.empty()) {
      // The writer pads a broken-off file to its declared size as it lets go.
      // Its path held no link when its header was written, so this removes
      // that file and nothing a link reaches.
      out.reset();
      fs::remove(archive_entry_pathname(entry), ec);
      return fail(failed);
    }
  }
}

}  // namespace update
