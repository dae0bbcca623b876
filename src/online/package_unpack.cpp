#include "online/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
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

// Whether a tar's end was its end-of-archive marker, two zero blocks, read
// from `before` on. Libarchive also ends a tar cut at an entry boundary, or
// after the marker's first block, without a word.
bool tarEndedWhole(archive* in, la_int64_t before) {
  if ((archive_format(in) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR) return true;
  return archive_filter_bytes(in, 0) - before == 2 * kTarBlock;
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
std::string copyData(archive* in, archive* out, Budget& budget, const UnpackLimits& limits) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK || offset < 0) return archiveError(in, "bad entry data");
    if (!budget.reach(static_cast<uint64_t>(offset) + size)) return tooLarge(limits);
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) return writeError(out);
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
  if (archive_read_open_filename(in.get(), package.c_str(), 65536) != ARCHIVE_OK) {
    return fail(startsLikeZip(package) ? "a zip without its central directory: cut short or damaged"
                                       : archiveError(in.get(), "cannot open"));
  }
  Budget budget{limits.bytes};
  for (uint64_t entries = 0;; ++entries) {
    const la_int64_t before = archive_filter_bytes(in.get(), 0);
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) {
      if (!tarEndedWhole(in.get(), before)) return fail("a tar without its end-of-archive marker: cut short");
      const std::string refused = checkUnpackedLinks(base);
      return refused.empty() || fail(refused);
    }
    if (rc < ARCHIVE_WARN) return fail(archiveError(in.get(), "bad entry"));
    if (entries == limits.entries) return fail("it holds more than " + std::to_string(limits.entries) + " entries");
    if (std::string refused = checkEntry(entry, base); !refused.empty()) return fail(refused);
    budget.startEntry();
    if (archive_entry_size_is_set(entry) &&
        (archive_entry_size(entry) < 0 || !budget.reach(static_cast<uint64_t>(archive_entry_size(entry))))) {
      return fail(tooLarge(limits));
    }
    // A refused header made nothing, and its path may run through a link.
    const int header = archive_write_header(out.get(), entry);
    if (header < ARCHIVE_WARN) return fail(writeError(out.get()));
    const std::string failed = header == ARCHIVE_OK ? copyData(in.get(), out.get(), budget, limits)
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
