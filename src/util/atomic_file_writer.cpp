#include "util/atomic_file_writer.h"

#include "platform/file_durability.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::atomic<std::uint64_t> g_tempNameCounter{0};
constexpr char kTempMark[] = ".tmp-";

// SDL_rand_bits keeps one unsynchronised global state; a state per thread
// keeps writers on different threads from racing on it.
std::uint64_t randomHighBits() {
  thread_local Uint64 state =
      SDL_GetPerformanceCounter() ^ reinterpret_cast<std::uintptr_t>(&state);
  return static_cast<std::uint64_t>(SDL_rand_bits_r(&state)) << 32;
}

// Closes and removes a temporary file on a failing path of open(), keeping the
// error text of the step that failed.
void discardTemp(SDL_IOStream* stream, const platform::FolderHandle& folder, const std::string& tempName) {
  const std::string error = SDL_GetError();
  SDL_CloseIO(stream);
  folder.remove(tempName);
  restore_sdl_error(error);
}

// Mode 1 and 2: the temporary file starts as a copy of the destination.
bool copyDestination(SDL_IOStream* temp, const platform::FolderHandle& folder, const std::string& destName) {
  IoStreamHandle dest(folder.openForReading(destName));
  if (!dest) {
    return false;
  }
  return copy_stream(dest.get(), temp) && SDL_SeekIO(temp, 0, SDL_IO_SEEK_SET) == 0;
}

// The folder whose names change when `path` is renamed or removed.
std::string holdingFolder(const std::string& path) {
  std::string parent = parent_folder_utf8(path);
  if (!parent.empty()) {
    return parent;
  }
  return !path.empty() && (path[0] == '/' || path[0] == '\\') ? path.substr(0, 1) : ".";
}

// The folder a file is in by the system's reading of its path, and its name there.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// What a step in the held folder met: when the folder itself is gone, that
// is what the player must be told; the system's message names only the file
// it missed.
bool folderGone(const platform::FolderHandle& folder, const std::string& reason) {
  return SDL_SetError("The folder '%s' is gone: %s", folder.path().c_str(), reason.c_str());
}

bool stepFailed(const platform::FolderHandle& folder, const std::string& step, const std::string& reason) {
  if (folder.gone()) return folderGone(folder, reason);
  return SDL_SetError("%s: %s", step.c_str(), reason.c_str());
}

// What a sweep may remove under `name`: any file under exactly the writer's
// temporary names, of destinations the caller writes; an empty one under
// those destinations' own names when they were held for commit_new.
std::optional<platform::LeftoverKind> leftoverKind(std::string_view name,
                                                   const std::function<bool(std::string_view)>& ours,
                                                   HeldNames heldNames) {
  using platform::LeftoverKind;
  const std::string_view destination = atomic_temp_destination(name);
  if (!destination.empty()) return ours(destination) ? std::optional(LeftoverKind::AnyFile) : std::nullopt;
  if (heldNames == HeldNames::Removed && ours(name)) return LeftoverKind::EmptyFile;
  return std::nullopt;
}

std::string sweepLine(const LeftoverSweep& sweep, const std::string& folder, const std::string& failure) {
  const int found = sweep.removed + sweep.failed;
  if (found == 0) return {};
  std::string line = "removed " + std::to_string(sweep.removed);
  if (sweep.failed > 0) line += " of " + std::to_string(found);
  line += found == 1 ? " file" : " files";
  line += " left by interrupted writes in " + folder;
  if (sweep.failed > 0) line += "; " + failure;
  return line;
}

LeftoverSweep unlistable(const std::string& folder, const std::string& error) {
  return {0, 0, "cannot look for files left by interrupted writes in " + folder + ": " + error, 2};
}

} // namespace

std::string_view atomic_temp_destination(std::string_view fileName) {
  const std::string_view tempMark = kTempMark;
  const std::size_t mark = fileName.rfind(tempMark);
  if (mark == std::string_view::npos || mark == 0) {
    return {};
  }
  const std::string_view number = fileName.substr(mark + tempMark.size());
  // Decimal digits of a u64 without leading zeros.
  const bool decimal = !number.empty() && number.size() <= 20 &&
                       number.find_first_not_of("0123456789") == std::string_view::npos &&
                       (number.size() == 1 || number[0] != '0');
  return decimal ? fileName.substr(0, mark) : std::string_view{};
}

bool syncFolderOf(const std::string& path) {
  return platform::syncFolder(holdingFolder(path).c_str(), nullptr);
}

AtomicFileWriter AtomicFileWriter::open(const std::filesystem::path& destination, Mode mode) {
  const std::string dest = path_to_utf8(destination);
  if (!::create_directory(path_from_utf8(parent_folder_utf8(dest)))) {
    return {};
  }
  const auto [folderPath, name] = folderAndName(dest);
  std::string error;
  platform::FolderHandle folder = platform::FolderHandle::open(folderPath, &error);
  if (!folder.isOpen()) {
    SDL_SetError("Couldn't open %s: %s", folderPath.c_str(), error.c_str());
    return {};
  }
  return openIn(std::move(folder), name, dest, mode);
}

AtomicFileWriter AtomicFileWriter::open(platform::FolderHandle folder, const std::string& name, Mode mode) {
  const std::string& folderPath = folder.path();
  const std::string dest = folderPath.ends_with('/') ? folderPath + name : folderPath + "/" + name;
  return openIn(std::move(folder), name, dest, mode);
}

AtomicFileWriter AtomicFileWriter::openIn(platform::FolderHandle folder, const std::string& name,
                                          const std::string& destPath, Mode mode) {
  AtomicFileWriter writer;
  SDL_IOStream* stream = nullptr;
  std::string tempName;
  platform::FileClaim claim;
  for (int attempt = 0; attempt < 32 && !stream; ++attempt) {
    const std::uint64_t n = randomHighBits() ^ g_tempNameCounter.fetch_add(1);
    tempName = name + kTempMark + std::to_string(n);
    // Made exclusively: fail rather than share a file another writer created.
    stream = folder.createFile(tempName, &claim);
  }
  if (!stream) {
    if (folder.gone()) folderGone(folder, std::strerror(ENOENT));
    return writer;
  }

  if (mode != Mode::Empty) {
    std::string statusError;
    const platform::PathStatus status = folder.status(name, &statusError);
    if (status == platform::PathStatus::Unknown) {
      SDL_CloseIO(stream);
      folder.remove(tempName);
      SDL_SetError("Failed to inspect destination: %s", statusError.c_str());
      return writer;
    }
    const bool present = status == platform::PathStatus::Present;
    if (mode == Mode::CopyExisting || present) {
      if (!copyDestination(stream, folder, name)) {
        discardTemp(stream, folder, tempName);
        return writer;
      }
    }
  }

  writer.stream_ = stream;
  writer.temp_path_ = destPath + tempName.substr(name.size());
  writer.dest_path_ = destPath;
  writer.folder_ = std::move(folder);
  writer.temp_name_ = std::move(tempName);
  writer.dest_name_ = name;
  writer.claim_ = std::move(claim);
  return writer;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      temp_path_(std::exchange(other.temp_path_, {})),
      dest_path_(std::exchange(other.dest_path_, {})),
      folder_(std::move(other.folder_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      dest_name_(std::exchange(other.dest_name_, {})),
      claim_(std::move(other.claim_)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    cancel();
    stream_ = std::exchange(other.stream_, nullptr);
    temp_path_ = std::exchange(other.temp_path_, {});
    dest_path_ = std::exchange(other.dest_path_, {});
    folder_ = std::move(other.folder_);
    temp_name_ = std::exchange(other.temp_name_, {});
    dest_name_ = std::exchange(other.dest_name_, {});
    claim_ = std::move(other.claim_);
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { cancel(); }

bool AtomicFileWriter::finishTemp(std::string* error) {
  if (!stream_) {
    *error = "Atomic file writer is not open";
    return false;
  }
  const bool flushed = SDL_FlushIO(stream_);
  if (!flushed) *error = SDL_GetError();
  const bool closed = SDL_CloseIO(std::exchange(stream_, nullptr));
  if (!flushed) return false;
  if (!closed) {
    *error = SDL_GetError();
    return false;
  }
  // Its bytes reach the disk before its name does: a power cut after the
  // rename must not leave an empty or partial file in the destination's place.
  std::string reason;
  if (!folder_.syncFile(temp_name_, &reason)) {
    stepFailed(folder_, "Failed to write " + temp_path_ + " to disk", reason);
    *error = SDL_GetError();
    return false;
  }
  return true;
}

bool AtomicFileWriter::fail(const std::string& error) {
  cancel();
  restore_sdl_error(error);
  return false;
}

bool AtomicFileWriter::commit() {
  std::string error;
  if (!stream_) return SDL_SetError("Atomic file writer is not open");
  // The new file takes over the replaced one's permissions. Best effort: a
  // file system without permission bits keeps its defaults.
  folder_.copyPermissions(dest_name_, temp_name_, nullptr);
  if (!finishTemp(&error)) return fail(error);
  if (!folder_.rename(temp_name_, dest_name_, &error)) {
    stepFailed(folder_, "Couldn't rename " + temp_path_ + " to " + dest_path_, error);
    return fail(SDL_GetError());
  }
  renamed();
  return true;
}

void AtomicFileWriter::renamed() {
  // The rename itself lasts once the folder is synced; should that fail, the
  // new content is in place all the same.
  folder_.sync(nullptr);
  temp_name_.clear();  // it is the destination now
  cancel();
}

std::string AtomicFileWriter::commit_new(const std::function<std::string(int)>& nameFor, int tries) {
  std::string error;
  if (!finishTemp(&error)) {
    fail(error);
    return {};
  }
  for (int i = 1; i <= tries; ++i) {
    const std::string name = nameFor(i);
    switch (folder_.renameNoReplace(temp_name_, name, &error)) {
      case platform::RenameResult::TargetExists: continue;
      case platform::RenameResult::Failed:
        stepFailed(folder_, "Couldn't rename " + temp_path_ + " to " + name, error);
        fail(SDL_GetError());
        return {};
      case platform::RenameResult::Done:
        renamed();
        return name;
    }
  }
  SDL_SetError("The names of %s are all taken", dest_path_.c_str());
  fail(SDL_GetError());
  return {};
}

void AtomicFileWriter::cancel() {
  if (stream_ || !temp_name_.empty()) {
    // Clean-up must not replace the error text of the step that failed.
    const std::string error = SDL_GetError();
    if (SDL_IOStream* stream = std::exchange(stream_, nullptr)) {
      SDL_CloseIO(stream);
    }
    if (!temp_name_.empty()) {
      folder_.remove(temp_name_);
    }
    restore_sdl_error(error);
  }
  claim_.release();  // only once its file is renamed or removed
  temp_path_.clear();
  dest_path_.clear();
  temp_name_.clear();
  dest_name_.clear();
  folder_ = {};
}

namespace {

bool writeWhole(AtomicFileWriter writer, std::span<const std::uint8_t> data) {
  if (!writer.is_open()) {
    return false;
  }
  if (!write_exact(writer.stream(), data.data(), data.size())) {
    return false; // the writer's destructor removes the temporary file
  }
  return writer.commit();
}

} // namespace

bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  return writeWhole(AtomicFileWriter::open(path, AtomicFileWriter::Mode::Empty), data);
}

bool write_file_atomic(platform::FolderHandle folder, const std::string& name, std::span<const std::uint8_t> data) {
  return writeWhole(AtomicFileWriter::open(std::move(folder), name, AtomicFileWriter::Mode::Empty), data);
}

LeftoverSweep remove_writer_leftovers(const platform::FolderHandle& folder,
                                      const std::function<bool(std::string_view)>& ours, HeldNames heldNames) {
  LeftoverSweep sweep;
  std::string error;
  const std::optional<std::vector<std::string>> names = folder.names(&error);
  if (!names) return unlistable(folder.path(), error);
  std::string failure;
  for (const std::string& name : *names) {
    const std::optional<platform::LeftoverKind> kind = leftoverKind(name, ours, heldNames);
    if (!kind) continue;
    switch (folder.removeUnclaimed(name, *kind, &error)) {
      case platform::LeftoverRemoval::Removed: ++sweep.removed; break;
      case platform::LeftoverRemoval::Failed:
        if (sweep.failed++ == 0) failure = name + " could not be removed: " + error;
        break;
      case platform::LeftoverRemoval::Claimed:  // a running writer's
      case platform::LeftoverRemoval::NotAFile:
      case platform::LeftoverRemoval::NotEmpty: break;
    }
  }
  if (sweep.removed > 0) folder.sync(nullptr);
  sweep.line = sweepLine(sweep, folder.path(), failure);
  if (sweep.failed > 0) sweep.level = 2;
  return sweep;
}

LeftoverSweep remove_writer_leftovers(const std::filesystem::path& folder,
                                      const std::function<bool(std::string_view)>& ours, HeldNames heldNames) {
  const std::string path = path_to_utf8(folder);
  std::string error;
  const platform::FolderHandle held = platform::FolderHandle::open(path, &error);
  if (!held.isOpen()) {
    // A folder not made yet holds nothing to remove.
    const bool absent = platform::queryPathStatus(path.c_str(), nullptr) == platform::PathStatus::Absent;
    return absent ? LeftoverSweep{} : unlistable(path, error);
  }
  return remove_writer_leftovers(held, ours, heldNames);
}

LeftoverSweep remove_writer_leftovers_for(const std::filesystem::path& destination) {
  const std::string name = path_to_utf8(destination.filename());
  const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
  return remove_writer_leftovers(folder, [&](std::string_view leftoverOf) { return leftoverOf == name; });
}
