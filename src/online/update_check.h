#pragma once
// The update check: asks the release service for the latest release, decides
// whether it is newer than this build and finds this system's package in it.
//
// Shared state: one Release (the check's result) and one Install (the install
// status, update_install.h), both guarded by updateMutex and never destroyed.
// The check runs on a detached thread of its own and holds the mutex only to
// publish; the main thread (menu, main loop) reads copies through checkStatus.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace update {

// Values of Release::state (plain ints, as the records hold them).
struct CheckState {
  enum : int {
    NotChecked = 0,
    Checking = 1,
    UpToDate = 2,
    Available = 3,
    NoRelease = 4,  // the service answered 404: nothing is published
    Failed = 5,
  };
};

// This system's package in a release.
struct Asset {
  std::string name;    // kPackageName when the release has it, else empty
  std::string url;     // its "browser_download_url"
  std::string digest;  // the text after "sha256:" of its "digest", as published
  uint64_t size = 0;   // its "size" in bytes; 0 when absent or not a non-negative integer
};

struct Release {
  int state = CheckState::NotChecked;
  std::string tag;
  std::string error;    // why the check failed (state Failed)
  std::string pageUrl;  // always https:// after a successful check
  std::string notes;
  Asset asset;
};

inline constexpr const char kPackageName[] = "QuillonVesper-linux-x64.zip";
inline constexpr const char kDefaultRepository[] = "quernwright/Quillon_Vesper";
inline constexpr const char kDefaultApiBase[] = "https://api.github.com";
// Release pages and published downloads begin with this.
inline constexpr const char kWebRoot[] = "https://github.com/";

// Guards the shared Release and Install records. Any thread.
std::mutex& updateMutex();

const char* currentVersion();  // "v0.1.3"
// BROOKMERE is exactly "1": the outside launcher keeps the program up to date.
// Read on every call. Any thread.
bool launcherManaged();
// PSQT_UPDATE_REPO when set and not empty, else the default; fixed on first use.
// Any thread.
const std::string& repository();
// 1 to 200 characters of letters, digits, '-', '.', '_' with exactly one inner
// '/' and no "..".
bool isValidRepository(const std::string& slug);
// PSQT_UPDATE_API, empty when unset. Read on every call. Any thread.
std::string apiOverride();
std::string apiBase();
// The release page used when the answer names none: web root, slug, "/releases/latest".
std::string defaultReleasePage(const std::string& slug);

// The numbers of "v1.2.3"-style text: one leading 'v' or 'V' skipped, runs of
// digits joined by single dots; trailing text ignored. Numbers beyond 32 bits
// saturate at INT32_MAX.
std::vector<int32_t> parseVersion(const std::string& text);
// Whether version `a` is greater than `b` (the shorter padded with zeros);
// false when `a` has no numbers.
bool isNewer(const std::string& a, const std::string& b);

// Starts a check on a detached thread unless one runs or the launcher manages
// updates; returns at once. Main thread.
void startCheck();
// A copy of the shared result. Any thread.
Release checkStatus();
// One complete, blocking query. The check thread (and tests).
Release queryLatestRelease();
// The release in a 200 answer to the latest-release request of `slug`: state
// Available or UpToDate, or Failed when the body is not a release. Any thread.
Release readReleaseAnswer(const std::string& body, const std::string& slug);
// Opens an https:// page that passes isSafeUrl in the browser, without
// waiting for it; else nothing. A browser that cannot be started is logged.
// Main thread.
void openReleasePage(const std::string& url);

}  // namespace update
