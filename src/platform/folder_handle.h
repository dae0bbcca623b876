#pragma once
// A folder held open by its descriptor. Files made, read, renamed, synced and
// removed through it stay in that very folder, even when its path comes to
// name another folder (a drive unplugged and its mount point written to) or
// none: then the folder is gone, and what would be made in it is refused.
#include "platform/path_status.h"
#include "platform/rename_no_replace.h"

#include <SDL3/SDL_iostream.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// A running writer's hold on the file it is making. The system drops it when
// the writer's process ends in any way, so a file nobody holds is what a
// writer killed before it finished left behind. Move-only.
class FileClaim {
public:
  FileClaim() = default;
  FileClaim(FileClaim&& other) noexcept;
  FileClaim& operator=(FileClaim&& other) noexcept;
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;
  ~FileClaim() { release(); }

  void release();

private:
  friend class FolderHandle;
  int fd_ = -1;
};

// What became of a file offered for removal as a writer's leftover.
enum class LeftoverRemoval { Removed, Claimed, NotAFile, NotEmpty, Failed };
// Which files are offered: any regular file, or only an empty one (a name
// renameNoReplace held for a rename that never came).
enum class LeftoverKind { AnyFile, EmptyFile };

class FolderHandle {
public:
  FolderHandle() = default;
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  // The folder at `utf8Path`, which is never made. Not open, with the
  // system's message in `error`, when there is none. Thread-safe.
  static FolderHandle open(const std::string& utf8Path, std::string* error);
  // The folder the descriptor `fd` names (one opened for its path alone will
  // do), shown as `utf8Path`. Thread-safe.
  static FolderHandle reopen(int fd, const std::string& utf8Path, std::string* error);

  bool isOpen() const { return fd_ >= 0; }
  // Its path as it was opened, for messages.
  const std::string& path() const { return path_; }

  // Whether it was removed since it was opened.
  bool gone() const;
  // The names in it ("." and ".." left out); none, with the system's
  // message in `error`, when it cannot be listed.
  std::optional<std::vector<std::string>> names(std::string* error) const;

  // Streams on the file `name` in it: a new one made for reading and writing
  // (never an existing one), held by `claim` until that is released, or an
  // existing one for reading. Null with SDL's error when that fails. On a
  // file system that keeps no claims the new file is made all the same.
  SDL_IOStream* createFile(const std::string& name, FileClaim* claim) const;
  SDL_IOStream* openForReading(const std::string& name) const;

  PathStatus status(const std::string& name, std::string* error) const;
  // Gives `to` the permission bits of `from`.
  bool copyPermissions(const std::string& from, const std::string& to, std::string* error) const;
  // Writes the file's data to the storage device.
  bool syncFile(const std::string& name, std::string* error) const;
  // `from` takes the name `to`, replacing what was there.
  bool rename(const std::string& from, const std::string& to, std::string* error) const;
  // The same, but a file already named `to` is never replaced, and two
  // renamers at once never both take `to`. Where the file system can do that
  // neither by a rename nor by a link (exFAT, a VirtualBox shared folder), an
  // empty file made exclusively holds `to` until `from` is renamed over it,
  // claimed as createFile's are: one whose renamer was killed in between is
  // left empty and unclaimed, for removeUnclaimed.
  RenameResult renameNoReplace(const std::string& from, const std::string& to, std::string* error) const;
  void remove(const std::string& name) const;
  // Removes the regular file `name` unless a running writer claims it (see
  // createFile and renameNoReplace) or it cannot be told whether one does
  // (Failed, with the system's message). Where the file system keeps no
  // locks, a file written to within the last minute counts as claimed. Never
  // follows a link; folders and other kinds of file are NotAFile, and a file
  // with content is NotEmpty when only an empty one was asked for.
  LeftoverRemoval removeUnclaimed(const std::string& name, LeftoverKind kind, std::string* error) const;
  // Makes its names (renames, new and removed files) survive a power cut.
  bool sync(std::string* error) const;

private:
  FolderHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

} // namespace platform
