#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients. Each
// connection carries one request, answered by the test's handler and closed.
// Replies can misbehave on purpose: stall, announce more than they send.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvtest {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds stallBeforeReply{0};  // silence before the status line
  std::chrono::milliseconds stallInBody{0};       // silence after the first half of the body
  int64_t announcedLength = -1;                   // Content-Length when not the body's size
};

class LoopbackHttpServer {
public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(const std::string& target = "") const;
  // Requests answered so far, in arrival order. Any thread.
  std::vector<HttpRequest> requests() const;

private:
  void acceptLoop();
  void serve(int fd);
  // Sleeps up to `duration`; false when the server is stopping.
  bool pause(std::chrono::milliseconds duration);

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The reason phrase a status line carries.
const char* httpReason(int status);

}  // namespace qvtest
