#include "online/http_client.h"

#include "tests/support/loopback_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qvtest::HttpReply;
using qvtest::HttpRequest;
using qvtest::LoopbackHttpServer;

// What one GET delivered.
struct Fetched {
  int status = 0;
  std::string error;
  std::string body;
  size_t pieces = 0;
  size_t largestPiece = 0;
};

Fetched fetch(const std::string& url, bool apiHeaders = false, const update::HttpTimeouts& timeouts = {}) {
  Fetched f;
  f.status = update::httpGet(
      url, apiHeaders,
      [&](const uint8_t* data, size_t size) {
        f.body.append(reinterpret_cast<const char*>(data), size);
        ++f.pieces;
        f.largestPiece = std::max(f.largestPiece, size);
        return true;
      },
      f.error, timeouts);
  return f;
}

// Serves a few fixed routes; anything else is a 404 with a body.
HttpReply routes(const HttpRequest& request) {
  HttpReply reply;
  if (request.target == "/old") {
    reply.status = 302;
    reply.headers = {{"Location", "/new"}};
    reply.body = "moved";
  } else if (request.target == "/new" || request.target.rfind("/echo", 0) == 0) {
    reply.body = "fresh";
  } else if (request.target == "/to-file") {
    reply.status = 302;
    reply.headers = {{"Location", "file:///etc/passwd"}};
  } else if (request.target == "/loop") {
    reply.status = 302;
    reply.headers = {{"Location", "/loop"}};
  } else if (request.target == "/silent") {
    reply.stallBeforeReply = std::chrono::minutes(10);  // until the server stops
  } else if (request.target == "/cut") {
    reply.body = std::string(100, 'x');
    reply.announcedLength = 1000;
  } else if (request.target == "/stall-in-body") {
    reply.body = std::string(200, 'y');
    reply.stallInBody = std::chrono::minutes(10);
  } else if (request.target == "/big") {
    reply.body = std::string(10'000'000, 'z');
  } else {
    reply.status = 404;
    reply.body = "no such page";
  }
  return reply;
}

// Catches addresses that reach the network although they could smuggle text
// into a request or name a scheme other than HTTP(S).
TEST(HttpClient, UnsafeOrUnsplittableAddressesNeverReachTheNetwork) {
  LoopbackHttpServer server(routes);
  const std::string base = server.url();
  const std::vector<std::string> bad = {
      base + "/a b",         base + "/\"q\"",         base + "/caf\xC3\xA9",
      base + "/" + std::string(2000, 'a'), "ftp://127.0.0.1/x", "file:///etc/passwd",
      "http://",             "127.0.0.1/no-scheme",  "",
  };
  for (const std::string& url : bad) {
    const Fetched f = fetch(url);
    EXPECT_EQ(f.status, 0) << url;
    EXPECT_EQ(f.error, "unexpected address " + url);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(update::isSafeUrl("https://a.example/x-y_z~1%20?a=b&c=d+e"));
  EXPECT_TRUE(update::isSafeUrl(std::string(2000, 'a')));
  EXPECT_FALSE(update::isSafeUrl(std::string(2001, 'a')));
}

// Catches missing or wrong identification and API headers, and a lost query.
TEST(HttpClient, SendsUserAgentPathQueryAndApiHeadersOnlyWhenAsked) {
  LoopbackHttpServer server(routes);
  Fetched f = fetch(server.url("/echo/a?x=1&y=2"), true);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "fresh");
  EXPECT_TRUE(f.error.empty());
  f = fetch(server.url("/echo/b"), false);
  ASSERT_EQ(server.requests().size(), 2u);
  const HttpRequest api = server.requests()[0];
  HttpRequest plain = server.requests()[1];
  EXPECT_EQ(api.method, "GET");
  EXPECT_EQ(api.target, "/echo/a?x=1&y=2");
  EXPECT_EQ(api.headers.at("user-agent"), "QuillonVesper/v0.1.3");
  EXPECT_EQ(api.headers.at("accept"), "application/vnd.github+json");
  EXPECT_EQ(api.headers.at("x-github-api-version"), "2022-11-28");
  EXPECT_EQ(plain.headers.at("user-agent"), "QuillonVesper/v0.1.3");
  EXPECT_EQ(plain.headers.count("x-github-api-version"), 0u);
  EXPECT_NE(plain.headers["accept"], "application/vnd.github+json");
}

// Catches error pages dropped or turned into failures.
TEST(HttpClient, ErrorStatusStillDeliversItsBody) {
  LoopbackHttpServer server(routes);
  const Fetched f = fetch(server.url("/missing"));
  EXPECT_EQ(f.status, 404);
  EXPECT_EQ(f.body, "no such page");
  EXPECT_TRUE(f.error.empty());
}

// Catches redirects not followed, their own bodies mixed into the answer, and
// redirects that leave HTTP or never end.
TEST(HttpClient, RedirectsAreFollowedWithinHttp) {
  LoopbackHttpServer server(routes);
  Fetched f = fetch(server.url("/old"));
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "fresh");

  f = fetch(server.url("/to-file"));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "no connection to 127.0.0.1 (error 1)");  // CURLE_UNSUPPORTED_PROTOCOL
  EXPECT_TRUE(f.body.empty());

  f = fetch(server.url("/loop"));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "no connection to 127.0.0.1 (error 47)");  // CURLE_TOO_MANY_REDIRECTS
}

// Catches a client that waits for ever on a silent server, or reports a cut
// or stalled body as a complete answer.
TEST(HttpClient, SilenceAndCutBodiesFailWithTheirTexts) {
  LoopbackHttpServer server(routes);
  const update::HttpTimeouts shortWait{2000, 1000};
  Fetched f = fetch(server.url("/silent"), false, shortWait);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "no connection to 127.0.0.1 (error 28)");  // CURLE_OPERATION_TIMEDOUT

  f = fetch(server.url("/cut"), false, shortWait);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "the download was interrupted");
  EXPECT_EQ(f.body, std::string(100, 'x'));

  f = fetch(server.url("/stall-in-body"), false, shortWait);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "the download was interrupted");
}

// Catches a refused connection or a TLS address against a plain server
// reported as success, or an error text that does not name the host.
TEST(HttpClient, NoServerOrNoTlsGivesTheConnectionText) {
  uint16_t closedPort = 0;
  {
    LoopbackHttpServer gone(routes);
    closedPort = gone.port();
  }
  Fetched f = fetch("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "no connection to 127.0.0.1 (error 7)");  // CURLE_COULDNT_CONNECT

  LoopbackHttpServer server(routes);
  f = fetch("https://127.0.0.1:" + std::to_string(server.port()) + "/new");
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.error, "no connection to 127.0.0.1 (error 35)");  // CURLE_SSL_CONNECT_ERROR

  // An earlier text stays: the connection text never overwrites it.
  std::string error = "earlier";
  EXPECT_EQ(update::httpGet("http://127.0.0.1:" + std::to_string(closedPort) + "/x", false,
                            [](const uint8_t*, size_t) { return true; }, error),
            0);
  EXPECT_EQ(error, "earlier");
}

// Catches a stop request that is ignored or reported as a failure.
TEST(HttpClient, CallbackStopEndsAfterOnePieceWithTheStatus) {
  LoopbackHttpServer server(routes);
  std::string error;
  int calls = 0;
  const int status = update::httpGet(server.url("/big"), false,
                                     [&](const uint8_t*, size_t) {
                                       ++calls;
                                       return false;
                                     },
                                     error);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(error.empty());
}

// Catches a string body that grows without bound or stops the transfer early.
TEST(HttpClient, StringBodyIsCappedNearEightMegabytes) {
  LoopbackHttpServer server(routes);
  std::string body;
  std::string error;
  EXPECT_EQ(update::httpGetString(server.url("/big"), false, body, error), 200);
  EXPECT_GE(body.size(), 8'388'608u);
  EXPECT_LT(body.size(), 8'388'608u + 65'536u);
  EXPECT_TRUE(error.empty());

  const Fetched whole = fetch(server.url("/big"));
  EXPECT_EQ(whole.body.size(), 10'000'000u);
  EXPECT_LE(whole.largestPiece, 65'536u);
}

}  // namespace
