#pragma once
// Unpacking an update package (zip or tar, through libarchive) into a folder.
// Only files, folders and links are written, and only inside the folder: an
// entry whose path, link or hard link leads out of it is refused, also a link
// that leads out through other links of the package, whatever their order.
// A folder entry for the folder itself ("./") makes nothing. Names are read
// as UTF-8 whatever the process's locale. Install thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace update {

// A relative path that stays inside its base once "." and ".." are resolved
// by name alone (no folder is looked at); false for empty and absolute paths
// and for names holding a line break (they could not be listed line by line).
bool staysInside(const std::filesystem::path& relative);

// The stored target of the link standing at `relative` (a path inside the
// folder being resolved), or nothing when no link stands there.
using LinkAt = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& relative)>;

// Whether `relative` stays inside its folder with every link on the way
// followed through `linkAt`, as the system follows them: it is not absolute,
// no ".." climbs above the folder, and no link leads to an absolute path or is
// met more than 40 times (a loop). Names that do not exist are resolved by name.
bool resolvesInside(const std::filesystem::path& relative, const LinkAt& linkAt);

// What one package may unpack to: a download within its cap can still
// expand to fill the disk.
struct UnpackLimits {
  uint64_t bytes;    // all entries' sizes together, as the system shows them
  uint64_t entries;  // files, folders and links
};
inline constexpr UnpackLimits kPackageLimits{uint64_t(4) << 30, 100'000};

// Unpacks `package` into `folder`; on false `error` holds the reason for the
// player: "the package could not be unpacked (...)", with the system's reason
// when a write failed. An entry counts with the size it declares, or as far
// as its data reaches when that is more (a sparse entry's holes included): one
// that would pass the byte limit is refused before it is written. An entry
// whose data does not match its checksum, ends short of the size it declares
// (but in a sparse entry's hole) or runs past it, or does not reach the disk
// whole (a full disk), is refused, as is a zip entry whose local header gives
// other sizes or another checksum than its central record; one that fails
// half-way is removed again.
// So is a package not read to its own end: a zip is read through its central
// directory, which with its end records must end the file (but for zeros
// after them, as a packer pads its last block), and a tar must end in its
// end-of-archive marker, read after its last entry. A package from which no
// entry can be read, or whose bytes libarchive finds at fault, is refused as
// damaged; one holding only its folder is whole and unpacks to nothing (the
// install then finds no program in it).
bool extractPackage(const std::filesystem::path& package, const std::filesystem::path& folder,
                    std::string& error, const UnpackLimits& limits = kPackageLimits);

}  // namespace update
