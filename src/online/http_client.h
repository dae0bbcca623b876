#pragma once
// The updater's blocking HTTP(S) GET over libcurl. Each call opens and closes
// its own transfer and shares nothing, so the check and install threads may
// use it at the same time. Errors are texts for the player, never logged here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace update {

// Receives the answer body piece by piece (1 to 65536 bytes); false stops the
// transfer at once.
using ChunkCallback = std::function<bool(const uint8_t* data, size_t size)>;

// Limits of one transfer. Tests shorten them.
struct HttpTimeouts {
  long connectMs = 20000;  // name resolution and connection together
  long stallMs = 30000;    // longest time without a byte, before or during the answer
};

// Initialises the HTTP library once. Its set-up is not safe to race and
// leaves per-thread state on the thread that runs it, so the updater runs it
// on the main thread before starting its own threads; httpGet calls it too.
void prepareHttp();

// At most 2000 characters, each an ASCII letter, digit or one of ":/._~%-+=?&".
// Any thread.
bool isSafeUrl(std::string_view url);

// "QuillonVesper/v0.1.3".
std::string userAgent();

// GETs `url` (http or https; redirects followed, never from https to http).
// Returns the HTTP status, whatever it is, with the body handed to `onChunk`;
// 0 on failure with the reason in `error`: "unexpected address <url>",
// "no connection to <host> (error <curl code>)" or "the download was
// interrupted". With `apiHeaders` the release service's Accept and version
// headers are sent. A stop asked by `onChunk` is no failure. Any thread.
int httpGet(const std::string& url, bool apiHeaders, const ChunkCallback& onChunk,
            std::string& error, const HttpTimeouts& timeouts = {});

// httpGet into `body` (appended to), keeping at most about 8 MiB: pieces that
// arrive once the body is longer than 0x7FFFFF bytes are dropped, and the
// transfer still runs to its end. Any thread.
int httpGetString(const std::string& url, bool apiHeaders, std::string& body, std::string& error,
                  const HttpTimeouts& timeouts = {});

}  // namespace update
