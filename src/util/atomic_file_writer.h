#pragma once
// Replaces a file so that it is never seen half-written: the content goes to a
// uniquely named temporary file beside the destination (destination + ".tmp-"
// + a number, created exclusively), which commit syncs to disk, gives the
// replaced file's permissions and renames over the destination, then syncs
// the folder so that the replacement survives a power cut.
// The writer holds the destination's folder open and takes every step in it
// through that: a folder moved or removed meanwhile never has the file land
// in another one that took its path.
// A writer dropped without a successful commit removes its temporary file and
// leaves the destination as it was; one killed first leaves it behind, for
// remove_writer_leftovers at the next start. A running writer claims its
// temporary file, so that a sweep by another copy of the program leaves it be.
// Failures leave the reason in SDL's error text. One writer is used by one
// thread at a time; writers on different threads or processes never share a
// temporary file.
#include "platform/folder_handle.h"
#include "util/file_util.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class AtomicFileWriter {
public:
  // How the temporary file starts.
  enum class Mode : int {
    Empty = 0,
    CopyIfExists = 1, // a copy of the destination when it exists, else empty
    CopyExisting = 2, // a copy of the destination, which must exist
  };

  // Not open (null stream) on failure, with SDL's error saying why. The
  // destination's folder is made when missing.
  static AtomicFileWriter open(const std::filesystem::path& destination, Mode mode);
  // The file `name` in a folder already open, which is never made: a folder
  // removed since it was opened fails with the system's reason.
  static AtomicFileWriter open(platform::FolderHandle folder, const std::string& name, Mode mode);

  AtomicFileWriter() = default;
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  bool is_open() const { return stream_ != nullptr; }
  // Write, seek and read the new content through this stream (positioned at 0).
  SDL_IOStream* stream() const { return stream_; }
  const std::string& temp_path() const { return temp_path_; }
  const std::string& dest_path() const { return dest_path_; }

  // Flushes, closes and renames over the destination. Always ends the writer;
  // on failure the destination is unchanged and the temporary file is gone.
  bool commit();
  // As commit, but under the first of nameFor(1), nameFor(2), ...
  // nameFor(tries) in the destination's folder that no file has: an existing
  // file is never replaced, and the rename itself takes the name, so two
  // writers (of two copies of the program too) never end under one. Where the
  // file system can rename without replacing neither by itself nor through a
  // link, an empty file holds the name until the rename: one killed in between
  // leaves it, for a sweep with HeldNames::Removed. The name taken, or empty
  // on failure.
  std::string commit_new(const std::function<std::string(int)>& nameFor, int tries);
  // Discards the temporary file. Safe on a writer that is not open.
  void cancel();

private:
  static AtomicFileWriter openIn(platform::FolderHandle folder, const std::string& name, const std::string& destPath,
                                 Mode mode);
  // Flush, close and sync of the temporary file; false with the error kept.
  bool finishTemp(std::string* error);
  // The writer's failure: the temporary file goes, `error` stays SDL's.
  bool fail(const std::string& error);
  // The writer's end once its file has its name.
  void renamed();

  SDL_IOStream* stream_ = nullptr;
  std::string temp_path_;
  std::string dest_path_;
  platform::FolderHandle folder_;  // holds both files
  std::string temp_name_;          // the files' names in it
  std::string dest_name_;
  platform::FileClaim claim_;      // on the temporary file, until it is renamed or removed
};

// Replaces the file's whole content atomically.
bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> data);
bool write_file_atomic(platform::FolderHandle folder, const std::string& name, std::span<const std::uint8_t> data);

// The destination file name a temporary file of this writer was made for
// ("<destination>.tmp-<decimal number>"), or empty when `fileName` is not one.
std::string_view atomic_temp_destination(std::string_view fileName);

// What a sweep for leftovers of killed writers did.
struct LeftoverSweep {
  int removed = 0;
  int failed = 0;    // found, but could not be removed
  std::string line;  // for the log; empty when there was nothing to say
  int level = 1;     // the line's log level: 1 info, 2 warning
};

// Whether a sweep takes, besides temporary files, the empty files that held
// names for commit_new (where it writes).
enum class HeldNames { Kept, Removed };

// Removes what writers killed before their commit left in `folder`: regular
// files named "<destination>.tmp-<number>" (exactly the writer's form) whose
// destination name `ours` accepts, and with HeldNames::Removed empty files of
// such names. A file a running writer still claims (in this process or
// another) stays; where the file system keeps no locks, so does one written
// to within the last minute. Links are never followed and folders never
// removed.
LeftoverSweep remove_writer_leftovers(const platform::FolderHandle& folder,
                                      const std::function<bool(std::string_view)>& ours,
                                      HeldNames heldNames = HeldNames::Kept);
// The same for the folder at `folder`, which is never made.
LeftoverSweep remove_writer_leftovers(const std::filesystem::path& folder,
                                      const std::function<bool(std::string_view)>& ours,
                                      HeldNames heldNames = HeldNames::Kept);
// The leftovers of the one file `destination`, beside it.
LeftoverSweep remove_writer_leftovers_for(const std::filesystem::path& destination);

// Makes a rename or removal of `path` durable by syncing the folder that holds
// it; false when the sync failed.
bool syncFolderOf(const std::string& path);
