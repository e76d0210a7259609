/*
 * Runs a small HTTP server on its own thread so that client code can be tested over a real socket.
 * The constructor opens the port before the thread starts, the thread takes one connection at a
 * time through reading, answering, recording and replying, and the destructor stops it. The list
 * of recorded requests is shared between that thread and the test and is guarded by a mutex.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 that stands in for the running application: it records each
// request and answers with what the test's function returns. One request per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tv::test {

struct StubRequest {
  std::string method;
  std::string path;
  std::string head;  // the request line and headers
  std::string body;
};

struct StubReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackStub {
 public:
  using Answer = std::function<StubReply(const StubRequest&)>;

  // On return the port is known and already listening, so a client may connect at once; early
  // connections wait in the backlog until the thread accepts them.
  explicit LoopbackStub(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname reads back below, so tests running
    // side by side do not collide.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the flag is set first, shutdown then wakes a blocked accept, and the
  // descriptor is closed only after the join, so the thread never uses a closed one. An answer
  // function still running delays the join until it returns.
  ~LoopbackStub() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  // The thread holds this object's address, so the object must stay where it was built.
  LoopbackStub(const LoopbackStub&) = delete;
  LoopbackStub& operator=(const LoopbackStub&) = delete;

  std::uint16_t port() const { return port_; }

  // Returns a copy, which the caller can inspect without the lock while the server goes on.
  std::vector<StubRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      handle(client);
      ::close(client);
    }
  }

  static std::size_t content_length(const std::string& head) {
    // Header names may arrive in either spelling, and the comparison is by exact case. No header
    // means no body to wait for.
    for (const char* name : {"Content-Length:", "content-length:"}) {
      auto at = head.find(name);
      if (at != std::string::npos) return std::stoul(head.substr(at + std::string(name).size()));
    }
    return 0;
  }

  void handle(int client) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      // One recv can hold part of the head or the head plus the start of the body, so bytes are
      // gathered until the blank line appears.
      data.append(buffer, static_cast<std::size_t>(got));
      head_end = data.find("\r\n\r\n");
    }
    StubRequest request;
    request.head = data.substr(0, head_end);
    std::size_t want = content_length(request.head);
    request.body = data.substr(head_end + 4);
    while (request.body.size() < want) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      // A client that stops early still gets an answer, with the body as far as it came.
      if (got <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t space = request.head.find(' ');
    request.method = request.head.substr(0, space);
    // For "POST /x HTTP/1.1" the spaces are at 4 and 7, so the path starts at 5 and has 7 - 4 - 1
    // = 2 characters.
    request.path = request.head.substr(space + 1, request.head.find(' ', space + 1) - space - 1);
    StubReply reply = answer_(request);
    {
      // Recorded before the reply is sent, so a client that has its reply finds its request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // A client that timed out has closed its end; without MSG_NOSIGNAL the write could raise
      // SIGPIPE and end the whole test program. send may also take only part of the data, hence
      // the loop.
      ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destroying thread and read by the serving one.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<StubRequest> requests_;
};

}  // namespace tv::test
