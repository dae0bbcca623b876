// The texture-pack folder scan: a recursive walk that follows links, skips
// what it cannot read (with a warning), never loops and reads each folder
// once however many links lead to it, then registration in a path order that
// does not depend on the file system's listing order.
#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "kestrel/config.h"
#include "kestrel/texture/replacement_registry.h"
#include "kestrel/texture/texture_dump.h"
#include "kestrel/texture/texture_log.h"
#include "platform/file_identity.h"
#include "util/file_util.h"

namespace kestrel::texture {
namespace {

namespace fs = std::filesystem;


// The last component is the file's own name, which scan_folder parses into a key. Sorting goes by
// the relative components, so the place of the pack folder itself has no effect on which file
// wins.
struct PackFile {
  fs::path path;
  std::vector<std::string> components;  // relative to the scanned folder
};

// The path is made absolute and tidied by text alone: "a/./b/../c" gives the same parts as "a/c",
// and links are not resolved. Empty parts, such as the one a trailing separator leaves, are
// dropped so that "dumps/" and "dumps" compare equal.
std::vector<std::string> components_of(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : fs::absolute(path).lexically_normal()) {
    std::string text = path_to_utf8(part);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// Compares whole components without regard to ASCII case, so "texture_dumps2" does not count as
// lying inside "texture_dumps". An empty prefix matches nothing; without a dump folder no file is
// left out.
bool has_prefix(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.empty() || prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!iequals_ascii(path[i], prefix[i])) return false;
  }
  return true;
}

bool is_replacement_extension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = fileName.substr(dot);
  return iequals_ascii(extension, ".dds") || iequals_ascii(extension, ".png");
}

// walk lists a folder and visit hands each entry to enter or consider; enter calls walk again. The
// caller's `relative` vector is one shared buffer: visit pushes a name before descending and pops
// it afterwards, so it holds the path of the entry being handled. ancestors_ shrinks again on the
// way up, while visited_ only grows.
class PackWalk {
 public:
  // walk is called directly on the root, without passing through enter, so the root's identity has
  // to be recorded here. Otherwise a link back to the root would not be recognised the first time.
  // The folder count starts at 1 for the same reason.
  PackWalk(const fs::path& folder, const fs::path& dumps) {
    if (!dumps.empty()) dumpComponents_ = components_of(dumps);
    if (const auto id = platform::fileIdentity(path_to_utf8(folder).c_str())) {
      ancestors_.emplace_back(*id, folder);
      visited_.insert(*id);
    }
    folders_ = 1;
  }

  void walk(const fs::path& dir, std::vector<std::string>& relative) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      Log.warn("texture packs: cannot read folder {}: {}", path_to_utf8(dir), ec.message());
      return;
    }
    // In name order, so that which of several links to a folder is walked
    // (and so the paths its files register under) does not depend on the
    // file system's listing order.
    std::vector<std::pair<std::vector<std::string>, fs::directory_entry>> entries;
    while (it != fs::directory_iterator()) {
      // The name is wrapped in a one-element vector so that compare_paths can order siblings by
      // the same rule as whole paths.
      entries.push_back({{path_to_utf8(it->path().filename())}, *it});
      it.increment(ec);
      // An error midway ends the listing only; the entries gathered before it are still sorted and
      // visited.
      if (ec) {
        Log.warn("texture packs: stopped reading folder {}: {}", path_to_utf8(dir), ec.message());
        break;
      }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return compare_paths(a.first, b.first); });
    for (const auto& entry : entries) visit(entry.second, relative);
  }

  std::vector<PackFile>& files() { return files_; }
  size_t folders() const { return folders_; }

 private:
  void visit(const fs::directory_entry& entry, std::vector<std::string>& relative) {
    std::error_code ec;
    const fs::file_status status = entry.status(ec);  // follows links
    // Tested before `ec`, which may be set for a missing target too, so that a dangling link
    // passes without a warning.
    if (status.type() == fs::file_type::not_found) return;  // a dangling link
    if (ec) {
      Log.warn("texture packs: skipped {}: {}", path_to_utf8(entry.path()), ec.message());
      return;
    }
    // The early returns above come before this push, which keeps it paired with the pop at the
    // end.
    relative.push_back(path_to_utf8(entry.path().filename()));
    if (fs::is_directory(status)) {
      enter(entry.path(), relative);
    } else if (fs::is_regular_file(status)) {
      consider(entry.path(), relative);
    }
    relative.pop_back();
  }

  void enter(const fs::path& dir, std::vector<std::string>& relative) {
    const auto id = platform::fileIdentity(path_to_utf8(dir).c_str());
    if (!id) {
      Log.warn("texture packs: skipped folder {}: it cannot be reached", path_to_utf8(dir));
      return;
    }
    // An ancestor is in visited_ as well, so this test has to come first for a loop to get its
    // warning instead of the debug message below.
    const auto ancestor = std::find_if(ancestors_.begin(), ancestors_.end(), [&](const auto& a) { return a.first == *id; });
    if (ancestor != ancestors_.end()) {
      Log.warn("texture packs: skipped folder {}: it links back to {}", path_to_utf8(dir),
               path_to_utf8(ancestor->second));
      return;
    }
    // Links fanning out to one folder would otherwise read it once per path.
    if (!visited_.insert(*id).second) {
      Log.debug("texture packs: skipped folder {}: already scanned", path_to_utf8(dir));
      return;
    }
    ++folders_;
    // The entry stays only while `dir` is being walked. Once popped, another link to the same
    // folder counts as already scanned, not as a loop.
    ancestors_.emplace_back(*id, dir);
    walk(dir, relative);
    ancestors_.pop_back();
  }

  // The name tests run first because they are cheap; the dump folder test has to build the file's
  // absolute components. `relative` is copied, since visit goes on changing the buffer.
  void consider(const fs::path& file, const std::vector<std::string>& relative) {
    const std::string& name = relative.back();
    if (!is_replacement_extension(name) || is_mip_sibling(name)) return;
    if (has_prefix(components_of(file), dumpComponents_)) return;
    files_.push_back({file, relative});
  }

  std::vector<std::string> dumpComponents_;
  std::vector<std::pair<platform::FileIdentity, fs::path>> ancestors_;  // the folders being walked
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> visited_;
  size_t folders_ = 0;
  std::vector<PackFile> files_;
};

}  // namespace

// Strips the extension, counts the trailing digits and looks at what stands before them.
// "a_mip1.dds" gives the stem "a_mip1", one digit and then "a_mip", so it is true; "a_mip.dds" has
// no digits and "a12.png" leaves "a", so both are false. The "_mip" part is case-sensitive.
bool is_mip_sibling(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
  size_t digits = 0;
  while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' && stem[stem.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return false;
  stem.remove_suffix(digits);
  return stem.ends_with("_mip");
}

// The first component that differs decides, even when it differs by case alone: "Tex" and "tex"
// are equal when folded, then 'T' (0x54) sorts before 't' (0x74), whatever follows in later
// components. This tie-break gives distinct paths a fixed order. The casts to unsigned char put
// UTF-8 bytes from 0x80 up after ASCII instead of before it.
bool compare_paths(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t shared = std::min(a.size(), b.size());
  for (size_t i = 0; i < shared; ++i) {
    const std::string& x = a[i];
    const std::string& y = b[i];
    const bool folded = std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
      return static_cast<unsigned char>(ascii_lower(l)) < static_cast<unsigned char>(ascii_lower(r));
    });
    if (folded) return true;
    if (!iequals_ascii(x, y)) return false;
    if (x != y) return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
      return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
    });
  }
  return a.size() < b.size();
}

std::vector<RegistrationHandle> scan_folder(const fs::path& folder, int32_t priority) {
  if (folder.empty() || !::create_directory(folder)) return {};
  const fs::path dumps = texture_dump_folder();
  if (library_config().dumpTextures && !dumps.empty() && !::create_directory(dumps)) return {};

  PackWalk walk(folder, dumps);
  std::vector<std::string> relative;
  walk.walk(folder, relative);
  std::vector<PackFile>& files = walk.files();
  Log.debug("texture packs: scanned {} folders under {}", walk.folders(), path_to_utf8(folder));
  // This must precede the loop below, which keeps the first file it meets for a key.
  std::sort(files.begin(), files.end(),
            [](const PackFile& a, const PackFile& b) { return compare_paths(a.components, b.components); });

  std::vector<RegistrationHandle> handles;
  std::unordered_set<ReplacementLookupKey, ReplacementLookupKeyHash> seen;
  for (const PackFile& file : files) {
    // Only the file name makes the key, not its folder: of "a/x.png" and "b/x.png" the one in "a"
    // is registered. Names that do not parse are passed over silently.
    const auto key = parse_texture_name(file.components.back());
    if (!key || !seen.insert(*key).second) continue;
    handles.push_back(register_file(*key, file.path, priority));
  }
  Log.info("Loaded {} texture replacement registrations from {}", handles.size(), path_to_utf8(folder));
  return handles;
}

// The old handles go first, so the old and new registrations of a file never compete for its key.
// `handles` is overwritten even when the scan returns nothing.
void rescan_folder(const fs::path& folder, std::vector<RegistrationHandle>& handles, int32_t priority) {
  unregister_handles(handles);
  handles = scan_folder(folder, priority);
}

}  // namespace kestrel::texture
