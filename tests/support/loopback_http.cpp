/*
 * An acceptor thread polls the listening socket and starts one thread for each connection, which
 * parses the request head, records it, runs the handler and sends the reply with its stalls.
 * mutex_ guards stopping_, requests_ and connections_. The handler runs without that lock and
 * possibly on several threads at once, so shared data it touches needs its own protection and must
 * outlive the server. Destruction sets stopping_, which cuts stalls short, and then joins the
 * threads.
 */
#include "tests/support/loopback_http.h"
#include "tests/support/send_all.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qvtest {

namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative char values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The request head, or empty when the peer does not speak HTTP.
bool readRequest(int fd, HttpRequest* request) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
    // recv may deliver fewer than four bytes, so the check waits for them. Other methods, such as
    // POST, are dropped here too.
    if (head.size() >= 4 && head.compare(0, 4, "GET ") != 0) return false;  // TLS or garbage
  }
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4.
  const size_t a = line.find(' ');
  const size_t b = line.find(' ', a + 1);
  request->method = line.substr(0, a);
  request->target = line.substr(a + 1, b - a - 1);
  for (size_t at = lineEnd + 2; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string header = head.substr(at, end - at);
    const size_t colon = header.find(':');
    if (colon != std::string::npos) {
      const size_t value = header.find_first_not_of(' ', colon + 1);
      request->headers[lower(header.substr(0, colon))] = value == std::string::npos ? "" : header.substr(value);
    }
    at = end + 2;
  }
  return true;
}

}  // namespace

const char* httpReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  // A proxy named by the machine's environment must not stand between the
  // tests and this server (children started later inherit this too).
  setenv("no_proxy", "127.0.0.1", 1);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 from the zeroing, so the system picks a free one, which getsockname reads
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // port_ stays 0 and no thread runs; the destructor allows for both.
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    // Setting the flag under the lock keeps pause() from missing the wake-up between its check and
    // its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The acceptor goes first because it alone adds to connections_; after that the list can be
  // walked without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string LoopbackHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void LoopbackHttpServer::acceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listenFd_, POLLIN, 0};
    // Stopping does not interrupt this poll, so the 20 ms limit is what lets the loop notice
    // stopping_.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttpServer::serve(int fd) {
  HttpRequest request;
  if (!readRequest(fd, &request)) return;
  {
    // Recorded before the handler runs, so a request shows up in requests() while its reply is
    // still stalled.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const HttpReply reply = handler_(request);
  if (!pause(reply.stallBeforeReply)) return;
  // A value from 0 up replaces the real size: 100 announced for a 10-byte body leaves the client
  // 90 bytes short at the close.
  const int64_t length = reply.announcedLength >= 0 ? reply.announcedLength : static_cast<int64_t>(reply.body.size());
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + httpReason(reply.status) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!sendAll(fd, head.data(), head.size())) return;
  // With a stall, a 5-byte body goes out as 2 and then 3 bytes; without one, the first send
  // carries it all and the last has nothing left.
  const size_t half = reply.stallInBody.count() > 0 ? reply.body.size() / 2 : reply.body.size();
  if (!sendAll(fd, reply.body.data(), half) || !pause(reply.stallInBody)) return;
  sendAll(fd, reply.body.data() + half, reply.body.size() - half);
}

}  // namespace qvtest
