#include "online/update_install.h"

#include "kestrel/thread.h"
#include "online/http_client.h"
#include "online/install_journal.h"
#include "online/package_unpack.h"
#include "platform/command_line.h"
#include "platform/executable_path.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "runtime/log.h"
#include "runtime/program_arguments.h"
#include "util/atomic_file_writer.h"
#include "util/file_util.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_iostream.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr char kWorkFolder[] = ".update";
constexpr char kProbeName[] = ".update-probe";
constexpr char kCleanupList[] = "cleanup.txt";
// Held by the process that installs or cleans up, so that a second instance
// started meanwhile leaves the work folder and the program's files alone.
constexpr char kLockName[] = "install.lock";

Install& sharedInstall() {
  static Install* record = new Install();
  return *record;
}

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void removeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The folder of the package's program file: the unpack folder itself, or the
// first folder directly inside it that holds the program file.
std::optional<fs::path> findPackageRoot(const fs::path& unpacked) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(unpacked / kProgramFileName, ec))) return unpacked;
  for (const fs::directory_entry& entry : fs::directory_iterator(unpacked, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec) &&
        fs::is_regular_file(fs::symlink_status(entry.path() / kProgramFileName, ec))) {
      return entry.path();
    }
  }
  return std::nullopt;
}

// Whether the unpacked program file has its owner's execute bit: a mode
// damaged in the package unpacks as it is, and the release swapped in could
// not be started.
bool ownerMayRun(const fs::path& program) {
  std::error_code ec;
  const fs::perms perms = fs::symlink_status(program, ec).permissions();
  return !ec && (perms & fs::perms::owner_exec) != fs::perms::none;
}

// A link's stored target that names a place below the link's own folder.
bool descendingTarget(const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  return std::none_of(target.begin(), target.end(), [](const fs::path& part) { return part == ".."; });
}

// The target of the link that will stand at `relative` once the package is
// installed: the package's own entry there, else the program folder's.
std::optional<fs::path> linkAfterInstall(const fs::path& relative, const fs::path& package, const fs::path& folder) {
  std::error_code ec;
  for (const fs::path& base : {package, folder}) {
    const fs::file_status status = fs::symlink_status(base / relative, ec);
    if (fs::is_symlink(status)) {
      fs::path target = fs::read_symlink(base / relative, ec);
      return ec ? fs::path("/") : target;  // unreadable: taken as leading out
    }
    // The package's files replace what stands there; its folders do not.
    if (base == package && fs::exists(status) && !fs::is_directory(status)) return std::nullopt;
  }
  return std::nullopt;
}

// Whether `relative`, with every link on it followed (the package's links and
// those the program folder already holds), stays inside the program folder.
bool resolvesInsideAfterInstall(const fs::path& relative, const fs::path& package, const fs::path& folder) {
  return resolvesInside(relative, [&](const fs::path& link) { return linkAfterInstall(link, package, folder); });
}

// The first folder on the way to `relative` in the program folder that is a
// link, or empty: a file moved there would land wherever the link leads.
fs::path linkedParent(const fs::path& folder, const fs::path& relative) {
  fs::path parent;
  for (const fs::path& part : relative.parent_path()) {
    parent /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder / parent, ec))) return parent;
  }
  return {};
}

bool refuseLinkedParent(const fs::path& folder, const fs::path& relative, std::string& error) {
  const fs::path parent = linkedParent(folder, relative);
  if (parent.empty()) return false;
  error = "cannot install " + path_to_utf8(folder / relative) + " (" + path_to_utf8(folder / parent) + " is a link)";
  return true;
}

// The files and links under `root` by their paths relative to it, walk order.
// Links are taken as they are (never followed); each must lead, through any
// link of the package or the program folder, to a place inside the folder.
bool listPackageFiles(const fs::path& root, const fs::path& folder, std::vector<fs::path>* files,
                      std::string& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_symlink(status) && !fs::is_regular_file(status)) continue;
    const fs::path relative = it->path().lexically_relative(root);
    if (!staysInside(relative) || *relative.begin() == kWorkFolder) {
      error = "the package holds a name that cannot be installed: " + path_to_utf8(relative);
      return false;
    }
    if (fs::is_symlink(status)) {
      const fs::path link = fs::read_symlink(it->path(), ec);
      if (ec || !descendingTarget(link) || !resolvesInsideAfterInstall(relative.parent_path() / link, root, folder)) {
        error = "the package holds a link that leaves it: " + path_to_utf8(relative);
        return false;
      }
    }
    files->push_back(relative);
  }
  if (ec) {
    error = "the unpacked package cannot be read (" + ec.message() + ")";
    return false;
  }
  return true;
}

// What the swap will do, decided before anything in the program folder moves.
// Moved-aside names left from an earlier install are cleared first, so that an
// existing ".old-update" always belongs to this install.
bool planSwap(const std::vector<fs::path>& files, const fs::path& folder, InstallPlan* plan, std::string& error) {
  for (const fs::path& relative : files) {
    if (refuseLinkedParent(folder, relative, error)) return false;
    const fs::path target = folder / relative;
    const fs::path aside = movedAsideName(target);
    std::error_code ec;
    fs::remove_all(aside, ec);
    if (entryExists(aside)) {
      error = "cannot replace " + path_to_utf8(target) + " (" + ec.message() + ")";
      return false;
    }
    for (fs::path parent = relative.parent_path(); !parent.empty(); parent = parent.parent_path()) {
      if (entryExists(folder / parent) ||
          std::find(plan->newFolders.begin(), plan->newFolders.end(), parent) != plan->newFolders.end()) {
        break;
      }
      plan->newFolders.push_back(parent);
    }
    plan->moves.push_back({relative, entryExists(target)});
  }
  // Parents before children.
  std::sort(plan->newFolders.begin(), plan->newFolders.end());
  return true;
}

// Moves every planned file in; on failure undoes its own moves and says why.
bool swapFiles(const InstallPlan& plan, const fs::path& source, const fs::path& folder, std::string& error) {
  std::error_code ec;
  for (const fs::path& relative : plan.newFolders) fs::create_directory(folder / relative, ec);
  for (size_t i = 0; i < plan.moves.size(); ++i) {
    const InstallPlan::Move& move = plan.moves[i];
    const fs::path target = folder / move.relative;
    if (refuseLinkedParent(folder, move.relative, error)) {
      undoInstall(plan, folder, i);
      return false;
    }
    if (move.replaces) {
      fs::rename(target, movedAsideName(target), ec);
      if (ec) {
        undoInstall(plan, folder, i);
        error = "cannot replace " + path_to_utf8(target) + " (" + ec.message() + ")";
        return false;
      }
    }
    fs::rename(source / move.relative, target, ec);
    if (ec) {
      undoInstall(plan, folder, i + 1);
      error = "cannot install " + path_to_utf8(target) + " (" + ec.message() + ")";
      return false;
    }
  }
  return true;
}

// Adds the moved-aside files to the list the next start deletes; on false
// the list is as it was and `error` says why.
bool appendCleanupList(const fs::path& list, const std::vector<SwappedFile>& swapped, std::string& error) {
  std::string lines;
  for (const SwappedFile& file : swapped) {
    if (!file.movedAside.empty()) lines += path_to_utf8(file.movedAside) + "\n";
  }
  if (lines.empty()) return true;
  AtomicFileWriter writer = AtomicFileWriter::open(list, AtomicFileWriter::Mode::CopyIfExists);
  if (!writer.is_open() || SDL_SeekIO(writer.stream(), 0, SDL_IO_SEEK_END) < 0 ||
      !write_exact(writer.stream(), lines.data(), lines.size()) || !writer.commit()) {
    error = "cannot write " + path_to_utf8(list) + " (" + SDL_GetError() + ")";
    return false;
  }
  return true;
}

// Downloads the package into memory; on failure `error` holds the message.
bool downloadPackage(const Asset& asset, std::vector<uint8_t>* buffer, std::string& error) {
  try {
    // The announced size is only the service's claim: a package past the cap
    // fails anyway, so such a claim reserves nothing.
    if (asset.size != 0 && asset.size <= kMaxPackageBytes) buffer->reserve(static_cast<size_t>(asset.size));
    const int status = httpGet(
        asset.url, false,
        [&](const uint8_t* data, size_t size) {
          buffer->insert(buffer->end(), data, data + size);
          if (asset.size != 0) {
            const float share = static_cast<float>(buffer->size()) / static_cast<float>(asset.size);
            setInstallStatus(InstallState::Downloading, std::min(share, 1.0f), "");
          }
          return buffer->size() <= kMaxPackageBytes;
        },
        error);
    if (status != 200) {
      if (status != 0) error = "the download failed (HTTP " + std::to_string(status) + ")";
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the package";
    return false;
  }
}

// The checked, unpacked package's files moved into the program folder.
bool installUnpacked(const fs::path& unpacked, const fs::path& work, const fs::path& folder,
                     std::vector<SwappedFile>* swapped, std::string& error) {
  const std::optional<fs::path> root = findPackageRoot(unpacked);
  if (!root) {
    error = std::string("the package does not contain ") + kProgramFileName;
    return false;
  }
  setInstallStatus(InstallState::Installing, 1.0f, "");
  std::vector<fs::path> files;
  InstallPlan plan;
  if (!listPackageFiles(*root, folder, &files, error) || !planSwap(files, folder, &plan, error)) return false;
  if (!ownerMayRun(*root / kProgramFileName)) {
    error = std::string("the package's ") + kProgramFileName + " is not executable";
    return false;
  }
  const fs::path journal = work / kJournalName;
  if (!writeJournal(journal, plan)) {
    error = "cannot write " + path_to_utf8(journal);
    return false;
  }
  if (!swapFiles(plan, *root, folder, error)) {
    removeFolder(journal);
    return false;
  }
  const std::vector<SwappedFile> moved = swappedFiles(plan, folder, plan.moves.size());
  // Without the list the old release's files would stay beside the new one
  // for good.
  if (!appendCleanupList(work / kCleanupList, moved, error)) {
    undoInstall(plan, folder, plan.moves.size());
    removeFolder(journal);
    return false;
  }
  // Removing the journal is the moment the new release counts as installed.
  std::error_code ec;
  if (!fs::remove(journal, ec)) {
    undoInstall(plan, folder, plan.moves.size());
    error = "cannot finish the install (" + (ec ? ec.message() : std::string("journal gone")) + ")";
    return false;
  }
  *swapped = moved;
  return true;
}

// Rolls back an install that stopped before its journal was removed.
void recoverInterruptedInstall(const fs::path& work, const fs::path& folder) {
  const fs::path journal = work / kJournalName;
  if (!entryExists(journal)) return;
  if (const std::optional<InstallPlan> plan = readJournal(journal)) {
    undoInstall(*plan, folder, plan->moves.size());
    logMessage(kLogWarn, "update: an unfinished install was rolled back (%zu files)", plan->moves.size());
  }
  std::error_code ec;
  fs::remove(journal, ec);
}

// Whether a listed moved-aside file lies in the program folder: its folder,
// with every link resolved, is the program folder or inside it.
bool isInsideFolder(const fs::path& file, const fs::path& folder) {
  if (!file.is_absolute()) return false;
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path parent = fs::canonical(file.parent_path(), ec);
  if (ec) return false;
  const fs::path relative = parent.lexically_relative(base);
  return !relative.empty() && (relative == "." || staysInside(relative));
}

}  // namespace

fs::path programFolder() { return path_from_utf8(platform::executablePath()).parent_path(); }

bool canInstall(const Release& release, std::string& reason) {
  if (release.state != CheckState::Available) {
    reason = "no newer release";
    return false;
  }
  if (release.asset.name.empty()) {
    reason = "the release has no package for this system";
    return false;
  }
  const fs::path folder = programFolder();
  std::error_code ec;
  auto present = [&](const char* name) { return fs::exists(fs::symlink_status(folder / name, ec)) && !ec; };
  if (folder.empty() || !present("tools") || !present(kProgramFileName)) {
    reason = "this is not an installed release (a development build)";
    return false;
  }
  const fs::path probe = folder / kProbeName;
  if (!std::ofstream(probe)) {
    reason = "the program folder is not writable";
    return false;
  }
  fs::remove(probe, ec);
  return true;
}

void startInstall(const Release& release) {
  if (launcherManaged()) return;
  {
    std::lock_guard lock(updateMutex());
    Install& shared = sharedInstall();
    if (shared.state != InstallState::Idle && shared.state != InstallState::Failed) return;
    shared = Install();
    shared.state = InstallState::Downloading;
  }
  prepareHttp();
  try {
    // The thread works on its own copy of the release.
    kestrel::spawn_named_thread({"Update install", 0, 0}, [release](std::stop_token) { installNow(release); })
        .detach();
  } catch (const std::system_error& e) {
    failInstall(std::string("the install could not start (") + e.what() + ")");
  }
}

Install installStatus() {
  std::lock_guard lock(updateMutex());
  return sharedInstall();
}

void setInstallStatus(int state, float progress, const std::string& message) {
  std::lock_guard lock(updateMutex());
  Install& shared = sharedInstall();
  shared.state = state;
  shared.progress = progress;
  shared.message = message;
}

Install failInstall(const std::string& message) {
  // Logged first: whoever sees the failed state also finds its line.
  logMessage(kLogError, "update failed: %s", message.c_str());
  setInstallStatus(InstallState::Failed, 0.0f, message);
  return installStatus();
}

bool checkDownloadAddress(const std::string& url) {
  const std::string override = apiOverride();
  const std::string prefix =
      override.empty() ? kWebRoot + repository() + "/releases/download/" : override + "/";
  return startsWith(url, prefix);
}

std::string sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

void rollbackInstall(const std::vector<SwappedFile>& swapped) {
  std::error_code ec;
  for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
    if (it->movedAside.empty()) {
      fs::remove(it->target, ec);
    } else if (entryExists(it->movedAside)) {
      // A rename over the new file leaves no moment without one; a folder
      // moved aside cannot replace a file that way and needs the file gone.
      fs::rename(it->movedAside, it->target, ec);
      if (ec) {
        fs::remove_all(it->target, ec);
        fs::rename(it->movedAside, it->target, ec);
      }
    }
  }
}

Install installNow(const Release& release) {
  std::string reason;
  if (!canInstall(release, reason)) return failInstall(reason);
  const Asset& asset = release.asset;
  if (!checkDownloadAddress(asset.url)) return failInstall("unexpected download address");
  const std::string expected = lowerAscii(asset.digest);
  if (expected.size() != 64) return failInstall("the release publishes no SHA-256 checksum for " + asset.name);

  const fs::path folder = programFolder();
  const fs::path work = folder / kWorkFolder;
  const fs::path unpacked = work / "new";
  ::create_directory(work);
  platform::FileLock lock;
  std::string error;
  switch (lock.tryTake(path_to_utf8(work / kLockName), &error)) {
    case platform::FileLock::Result::Taken: break;
    case platform::FileLock::Result::HeldElsewhere: return failInstall("another instance is installing an update");
    case platform::FileLock::Result::Failed:
      return failInstall("cannot lock " + path_to_utf8(work / kLockName) + " (" + error + ")");
  }
  removeFolder(unpacked);  // left by an install that was killed
  const fs::path package = work / path_from_utf8(asset.name);
  logMessage(kLogInfo, "update: downloading %s (%llu bytes)", asset.url.c_str(),
             static_cast<unsigned long long>(asset.size));
  setInstallStatus(InstallState::Downloading, 0.0f, "");

  std::vector<uint8_t> buffer;
  if (!downloadPackage(asset, &buffer, error)) return failInstall(error);
  setInstallStatus(InstallState::Verifying, 1.0f, "");
  const std::string actual = sha256Hex(buffer);
  if (actual != expected) {
    return failInstall("the download is damaged (SHA-256 " + actual.substr(0, 12) + "... instead of " +
                       expected.substr(0, 12) + "...)");
  }
  if (!write_file(package, buffer)) {
    removeFolder(package);  // the part written before the disk filled up
    return failInstall("cannot write " + path_to_utf8(package));
  }
  std::vector<uint8_t>().swap(buffer);

  setInstallStatus(InstallState::Unpacking, 1.0f, "");
  ::create_directory(unpacked);  // without it the unpack fails and says why
  std::vector<SwappedFile> swapped;
  const bool installed =
      extractPackage(package, unpacked, error) && installUnpacked(unpacked, work, folder, &swapped, error);
  // Installed or refused, the package is done with: a refused one must not
  // hold the disk until the next start.
  removeFolder(unpacked);
  removeFolder(package);
  if (!installed) return failInstall(error);
  logMessage(kLogInfo, "update: installed %s (%zu files)", release.tag.c_str(), swapped.size());
  setInstallStatus(InstallState::Installed, 1.0f, "");
  return installStatus();
}

bool restartProgram() {
  const fs::path folder = programFolder();
  if (folder.empty()) return false;
  const std::string program = path_to_utf8(folder / kProgramFileName);
  std::vector<std::string> arguments = argumentsWithoutDisc(platform::commandLine());
  if (arguments.empty()) arguments.push_back(program);
  arguments[0] = program;
  std::string error;
  if (!platform::spawnDetached(program, arguments, path_to_utf8(folder), &error)) {
    logMessage(kLogError, "update: cannot start %s (%s)", program.c_str(), error.c_str());
    return false;
  }
  return true;
}

void cleanupAfterUpdate() {
  const fs::path folder = programFolder();
  if (folder.empty()) return;
  std::error_code ec;
  // A probe left by an install that was killed while testing the folder.
  fs::remove(folder / kProbeName, ec);
  const fs::path work = folder / kWorkFolder;
  if (!fs::exists(work, ec) || ec) return;
  // A folder that cannot take the lock cannot be installing either.
  platform::FileLock lock;
  if (lock.tryTake(path_to_utf8(work / kLockName), nullptr) == platform::FileLock::Result::HeldElsewhere) {
    logMessage(kLogInfo, "update: another instance is installing; its files are left alone");
    return;
  }
  recoverInterruptedInstall(work, folder);

  std::ifstream in(work / kCleanupList);
  std::string kept;
  constexpr std::string_view kSuffix = ".old-update";
  for (std::string line; std::getline(in, line);) {
    if (line.size() < kSuffix.size() || line.compare(line.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    const fs::path file = path_from_utf8(line);
    if (!isInsideFolder(file, folder)) {
      logMessage(kLogWarn, "update: not deleting %s: outside the program folder", line.c_str());
      continue;
    }
    fs::remove_all(file, ec);
    if (ec && entryExists(file)) kept += line + "\n";
  }
  in.close();
  if (kept.empty()) {
    removeFolder(work);
  } else {
    write_file_atomic(work / kCleanupList, {reinterpret_cast<const uint8_t*>(kept.data()), kept.size()});
  }
}

void shutdown() {}

}  // namespace update
