/*
 * Fetches one address per call on a fresh curl handle and turns the outcome into a status or an
 * error text. httpGet vets the address, sets the handle up and blocks in curl_easy_perform, during
 * which curl calls the three callbacks. They share a Transfer on httpGet's stack: header lines and
 * body pieces renew lastByte, and onProgress compares it with the stall limit. Once the transfer
 * is over, httpGet reads the flags they left to tell a stall, a caller's stop, a broken-off body
 * and a failed connection apart.
 */
#include "online/http_client.h"

#include "online/update_check.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace update {

namespace {

constexpr size_t kMaxUrlLength = 2000;
constexpr size_t kMaxHostLength = 255;
constexpr size_t kMaxPathLength = 2047;  // path, and query apart, each
constexpr long kReadBufferBytes = 65536;
constexpr long kMaxRedirects = 10;
constexpr size_t kStringCap = 0x7FFFFF;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

struct UrlParts {
  std::string scheme;
  std::string host;
};

// The address split as the transfer will use it; false when it cannot be.
bool splitUrl(const std::string& url, UrlParts* parts) {
  CurlPtr<CURLU> handle(curl_url());
  // Without flags curl does not guess a missing scheme, so "example.com/a" fails here.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  auto part = [&](CURLUPart which, std::string* out, size_t limit) {
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(handle.get(), which, &raw, 0);
    CurlPtr<char> text(raw);
    if (rc == CURLUE_NO_QUERY) return true;
    if (rc != CURLUE_OK || !raw) return false;
    std::string value(raw);
    if (value.size() > limit) return false;
    if (out) *out = std::move(value);
    return true;
  };
  if (!part(CURLUPART_SCHEME, &parts->scheme, 16) || !part(CURLUPART_HOST, &parts->host, kMaxHostLength) ||
      !part(CURLUPART_PATH, nullptr, kMaxPathLength) || !part(CURLUPART_QUERY, nullptr, kMaxPathLength)) {
    return false;
  }
  return (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

// What the callbacks learn while the transfer runs.
struct Transfer {
  using Clock = std::chrono::steady_clock;
  const ChunkCallback* onChunk = nullptr;
  CURL* curl = nullptr;
  std::chrono::milliseconds stallLimit{0};
  // Starts with the transfer, so connecting counts as silence too: a stallMs below connectMs cuts
  // a slow connect first.
  Clock::time_point lastByte = Clock::now();
  bool stalled = false;
  bool sawLocation = false;
  bool finalHeaders = false;  // the headers of the answer the body belongs to are complete
  bool stoppedByCaller = false;
};

bool startsWithNoCase(const char* data, size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Follows the answers of a redirect chain. A status line clears both flags, Location sets one, and
// the blank line decides: a 302 with Location leaves finalHeaders false, the 200 after it makes it
// true. A 1xx answer is below 200 and does not count, while a 304 without Location does. Returning
// anything but n would make curl abort.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastByte = Transfer::Clock::now();
  if (startsWithNoCase(data, n, "http/")) {
    t->sawLocation = false;
    t->finalHeaders = false;
  } else if (startsWithNoCase(data, n, "location:")) {
    t->sawLocation = true;
  } else if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // A redirect is followed: its end of headers is not the answer's.
    const bool redirect = code >= 300 && code < 400 && t->sawLocation;
    t->finalHeaders = code >= 200 && !redirect;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Taken before onChunk runs, so time spent in that callback counts towards the stall.
  t->lastByte = Transfer::Clock::now();
  // For an empty piece 0 is the full count, so curl goes on and onChunk is not called.
  if (n == 0) return 0;
  if (!(*t->onChunk)(reinterpret_cast<const uint8_t*>(data), n)) {
    t->stoppedByCaller = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  return n;
}

// Curl's own low-speed check averages over seconds of history, so a body that
// stops after a quick start would pass it; this measures silence itself.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  t->stalled = Transfer::Clock::now() - t->lastByte > t->stallLimit;
  return t->stalled ? 1 : 0;
}

}  // namespace

void prepareHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isSafeUrl(std::string_view url) {
  if (url.size() > kMaxUrlLength) return false;
  for (const char c : url) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // '@', '#' and square brackets are not in the set, so an address with credentials, a fragment
    // or an IPv6 literal is refused. An empty address passes here and fails in splitUrl.
    if (!alnum && std::string_view(":/._~%-+=?&").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string userAgent() { return std::string("QuillonVesper/") + currentVersion(); }

int httpGet(const std::string& url, bool apiHeaders, const ChunkCallback& onChunk, std::string& error,
            const HttpTimeouts& timeouts) {
  UrlParts parts;
  if (!isSafeUrl(url) || !splitUrl(url, &parts)) {
    error = "unexpected address " + url;
    return 0;
  }
  prepareHttp();
  auto connectionFailed = [&](CURLcode code) {
    if (error.empty()) {
      error = "no connection to " + parts.host + " (error " + std::to_string(static_cast<unsigned>(code)) + ")";
    }
    return 0;
  };
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return connectionFailed(CURLE_FAILED_INIT);
  CurlPtr<curl_slist> headers;
  if (apiHeaders) {
    for (const char* line : {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"}) {
      // Append returns the same head once the list has one, so the old pointer is released first;
      // reset alone would free the list just extended. On failure `headers` still owns the old
      // list.
      curl_slist* head = curl_slist_append(headers.get(), line);
      if (!head) return connectionFailed(CURLE_OUT_OF_MEMORY);
      headers.release();
      headers.reset(head);
    }
  }
  const std::string agent = userAgent();
  Transfer transfer;
  transfer.onChunk = &onChunk;
  transfer.curl = curl.get();
  transfer.stallLimit = std::chrono::milliseconds(timeouts.stallMs);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Curl keeps this pointer without copying the list, so `headers` must outlive the transfer.
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure address never continues over plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, parts.scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const CURLcode performed = curl_easy_perform(c);
  // The abort asked by onProgress comes back as error 42; this reports it as a timeout, 28.
  const CURLcode rc = transfer.stalled ? CURLE_OPERATION_TIMEDOUT : performed;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A caller's stop makes perform return a write error, yet the status received counts: stopping a
  // 200 returns 200.
  if (rc == CURLE_OK || transfer.stoppedByCaller) {
    return status != 0 ? static_cast<int>(status) : connectionFailed(rc);
  }
  // A stall inside the body lands here too. Running out of redirects does not, as the last answer
  // was itself a redirect: that gives error 47 below.
  if (transfer.finalHeaders) {
    error = "the download was interrupted";
    return 0;
  }
  return connectionFailed(rc);
}

int httpGetString(const std::string& url, bool apiHeaders, std::string& body, std::string& error,
                  const HttpTimeouts& timeouts) {
  return httpGet(
      url, apiHeaders,
      [&body](const uint8_t* data, size_t size) {
        // Checked before appending, so a body of 8388607 bytes still takes one more whole piece.
        if (body.size() <= kStringCap) body.append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      error, timeouts);
}

}  // namespace update
