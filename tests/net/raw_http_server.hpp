// A one-request-per-connection HTTP server on 127.0.0.1 that hands the test the exact
// bytes of each request head, for checks that a parsing server would hide
// (header order, trailing blanks, headers that must be absent).
//
// Threads: the server runs one thread of its own; heads() may be called from
// any thread (one mutex).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sayloom::testing {

class RawHttpServer {
 public:
  RawHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      throw std::runtime_error("raw server: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Each request head: request line and header lines, up to and including
  // the blank line, then the body bytes that Content-Length announced.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string data;
      char buf[4096];
      while (true) {
        std::size_t head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::size_t body_len = 0;
          std::size_t cl = data.find("Content-Length: ");
          if (cl != std::string::npos && cl < head_end) body_len = std::stoul(data.substr(cl + 16));
          if (data.size() >= head_end + 4 + body_len) {
            {
              std::lock_guard lock(mutex_);
              requests_.push_back(data.substr(0, head_end + 4 + body_len));
            }
            const char reply[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
            break;
          }
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace sayloom::testing
