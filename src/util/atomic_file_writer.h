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
// leaves the destination as it was. Failures leave the reason in SDL's error
// text. One writer is used by one thread at a time; writers on different
// threads or processes never share a temporary file.
#include "platform/folder_handle.h"
#include "util/file_util.h"

#include <cstdint>
#include <filesystem>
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
  // Discards the temporary file. Safe on a writer that is not open.
  void cancel();

private:
  static AtomicFileWriter openIn(platform::FolderHandle folder, const std::string& name, const std::string& destPath,
                                 Mode mode);

  SDL_IOStream* stream_ = nullptr;
  std::string temp_path_;
  std::string dest_path_;
  platform::FolderHandle folder_;  // holds both files
  std::string temp_name_;          // the files' names in it
  std::string dest_name_;
};

// Replaces the file's whole content atomically.
bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> data);
bool write_file_atomic(platform::FolderHandle folder, const std::string& name, std::span<const std::uint8_t> data);

// The destination file name a temporary file of this writer was made for
// ("<destination>.tmp-<decimal number>"), or empty when `fileName` is not one.
std::string_view atomic_temp_destination(std::string_view fileName);

// Makes a rename or removal of `path` durable by syncing the folder that holds
// it; false when the sync failed.
bool syncFolderOf(const std::string& path);
