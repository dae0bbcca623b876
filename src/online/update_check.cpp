/*
 * Asks the release service for its latest release over HTTP, turns the JSON answer into a Release
 * and publishes it in one process-wide record. startCheck marks that record Checking and starts a
 * detached thread, which runs the blocking query without the lock and takes updateMutex only to
 * store the result. checkStatus hands out copies, so callers poll instead of waiting. The parsing
 * and version functions touch no shared record and can be called on their own.
 */
#include "online/update_check.h"

#include "kestrel/thread.h"
#include "online/http_client.h"
#include "platform/web_browser.h"
#include "runtime/log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <system_error>

namespace update {

namespace {

// The shared result; lives for the whole process.
Release& sharedRelease() {
  // Allocated and not freed, so a check thread still running at process exit cannot meet a
  // destroyed record. The returned reference may be used only while updateMutex is held.
  static Release* record = new Release();
  return *record;
}

bool isHttps(const std::string& url) { return url.size() >= 8 && url.compare(0, 8, "https://") == 0; }

// A missing or wrongly typed field leaves its default instead of failing the check: the release
// still counts, and installNow later refuses an empty address or digest.
void fillAsset(const nlohmann::json& element, Asset* asset) {
  asset->name = kPackageName;
  const auto url = element.find("browser_download_url");
  asset->url = url != element.end() && url->is_string() ? url->get<std::string>() : std::string();
  const auto size = element.find("size");
  asset->size = 0;
  if (size != element.end() && size->is_number_unsigned()) {
    asset->size = size->get<uint64_t>();
  } else if (size != element.end() && size->is_number_integer() && size->get<int64_t>() >= 0) {
    // The parser stores non-negative integers as unsigned, so this branch only serves values held
    // as signed; negative and fractional sizes stay 0.
    asset->size = static_cast<uint64_t>(size->get<int64_t>());
  }
  const auto digest = element.find("digest");
  if (digest != element.end() && digest->is_string()) {
    const std::string& text = digest->get_ref<const std::string&>();
    if (text.size() >= 7 && text.compare(0, 7, "sha256:") == 0) asset->digest = text.substr(7);
  }
}

void checkThread() {
  Release result = queryLatestRelease();
  logMessage(kLogInfo, "update check: state %d, latest %s, package %s %s", result.state, result.tag.c_str(),
             result.asset.name.c_str(), result.error.c_str());
  // Taken after the query, so a slow network never blocks checkStatus. The log line comes first
  // because the move below empties the result.
  std::lock_guard lock(updateMutex());
  sharedRelease() = std::move(result);
}

}  // namespace

std::mutex& updateMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

const char* currentVersion() { return "v0.1.3"; }

bool launcherManaged() {
  const char* value = std::getenv("BROOKMERE");
  return value && std::string_view(value) == "1";
}

const std::string& repository() {
  static const std::string slug = [] {
    const char* value = std::getenv("PSQT_UPDATE_REPO");
    return value && *value ? std::string(value) : std::string(kDefaultRepository);
  }();
  return slug;
}

bool isValidRepository(const std::string& slug) {
  if (slug.empty() || slug.size() > 200) return false;
  const size_t slash = slug.find('/');
  // Differing first and last slashes mean more than one: "a/b" passes, "a/b/c", "/b" and "a/" do
  // not.
  if (slash == std::string::npos || slash != slug.rfind('/') || slash == 0 || slash == slug.size() - 1) {
    return false;
  }
  for (const char c : slug) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '.' && c != '_' && c != '/') return false;
  }
  // Dots are allowed singly, but "a/.." would change the path of the request the slug is put into.
  return slug.find("..") == std::string::npos;
}

std::string apiOverride() {
  const char* value = std::getenv("PSQT_UPDATE_API");
  return value ? std::string(value) : std::string();
}

std::string apiBase() {
  std::string base = apiOverride();
  return base.empty() ? std::string(kDefaultApiBase) : base;
}

std::string defaultReleasePage(const std::string& slug) { return kWebRoot + slug + "/releases/latest"; }

std::vector<int32_t> parseVersion(const std::string& text) {
  std::vector<int32_t> numbers;
  size_t i = !text.empty() && (text[0] == 'v' || text[0] == 'V') ? 1 : 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  for (;;) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The value is at most INT32_MAX before each step, so ten times it plus 9 still fits in 64
      // bits.
      value = std::min<int64_t>(value * 10 + (text[i] - '0'), kMax);
    }
    numbers.push_back(static_cast<int32_t>(value));
    // A dot at the very end stops here; in "1..2" the second dot stops the loop's next round,
    // giving just 1. "v1.2-rc3" gives 1, 2.
    if (i + 1 >= text.size() || text[i] != '.') break;
    ++i;
  }
  return numbers;
}

// Compares numbers, not text: "v0.1.10" beats "v0.1.3" because 10 > 3, and "v0.2" becomes 0, 2, 0
// and beats it too.
bool isNewer(const std::string& a, const std::string& b) {
  std::vector<int32_t> x = parseVersion(a);
  std::vector<int32_t> y = parseVersion(b);
  if (x.empty()) return false;
  const size_t n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] > y[i];
  }
  return false;
}

Release readReleaseAnswer(const std::string& body, const std::string& slug) {
  Release r;
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // fails the test below.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  const auto tag = answer.is_object() ? answer.find("tag_name") : answer.end();
  if (!answer.is_object() || tag == answer.end() || !tag->is_string()) {
    r.state = CheckState::Failed;
    r.error = "unexpected answer from GitHub";
    return r;
  }
  auto text = [&](const char* key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.tag = tag->get<std::string>();
  r.pageUrl = text("html_url");
  if (!isHttps(r.pageUrl)) r.pageUrl = defaultReleasePage(slug);
  r.notes = text("body");
  const auto assets = answer.find("assets");
  if (assets != answer.end() && assets->is_array()) {
    for (const nlohmann::json& element : *assets) {
      const auto name = element.is_object() ? element.find("name") : element.end();
      // When no element matches, the asset's name stays empty, which canInstall reports as a
      // release without a package.
      if (element.is_object() && name != element.end() && name->is_string() && *name == kPackageName) {
        fillAsset(element, &r.asset);
      }
    }
  }
  // A tag without numbers, such as "nightly", is never newer and so ends as UpToDate.
  r.state = isNewer(r.tag, currentVersion()) ? CheckState::Available : CheckState::UpToDate;
  return r;
}

Release queryLatestRelease() {
  Release r;
  const std::string& slug = repository();
  if (!isValidRepository(slug)) {
    r.state = CheckState::Failed;
    r.error = "invalid repository name";
    return r;
  }
  std::string body;
  std::string error;
  const int status = httpGetString(apiBase() + "/repos/" + slug + "/releases/latest", true, body, error);
  if (status == 200) {
    r = readReleaseAnswer(body, slug);
  } else if (status == 404) {
    r.state = CheckState::NoRelease;
  } else if (status == 0) {
    r.state = CheckState::Failed;
    r.error = error;
  } else {
    r.state = CheckState::Failed;
    r.error = "GitHub answered " + std::to_string(status);
    if (status == 403 || status == 429) r.error += " (rate limit; try later)";
  }
  return r;
}

void startCheck() {
  if (launcherManaged()) return;
  {
    std::lock_guard lock(updateMutex());
    // Tested and set under one lock, so two calls cannot both start a thread.
    if (sharedRelease().state == CheckState::Checking) return;
    sharedRelease() = Release();
    sharedRelease().state = CheckState::Checking;
  }
  prepareHttp();
  try {
    kestrel::spawn_named_thread({"Update check", 0, 0}, [](std::stop_token) { checkThread(); }).detach();
  } catch (const std::system_error& e) {
    logMessage(kLogError, "update check: cannot start its thread (%s)", e.what());
    std::lock_guard lock(updateMutex());
    // Without this the state would stay Checking and every later startCheck would return early.
    sharedRelease().state = CheckState::Failed;
    sharedRelease().error = "the check could not start";
  }
}

Release checkStatus() {
  std::lock_guard lock(updateMutex());
  return sharedRelease();
}

void openReleasePage(const std::string& url) {
  if (!isHttps(url) || !isSafeUrl(url)) return;
  std::string error;
  if (!platform::openInBrowser(url, &error)) {
    logMessage(kLogError, "update: cannot open the release page %s (%s)", url.c_str(), error.c_str());
  }
}

}  // namespace update
