// An HTTP/1.1 server on 127.0.0.1 whose connections die under the second
// request: on every connection it answers the first request normally and
// keeps the connection open; the next request on that connection is read
// whole and the connection is then closed without a byte of reply. This is
// the server that crashed, or dropped an idle keep-alive connection, just
// after a reused connection carried a request to it.
//
// Each request is recorded with the number of the connection it came on
// (0, 1, ... in accept order), so a test sees both that the connection was
// reused and whether a request arrived a second time.
//
// Threads: the server runs one thread of its own and serves one connection
// at a time; requests() may be called from any thread (one mutex).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sayloom::testing {

class KeepAliveDropServer {
 public:
  struct Received {
    int connection = 0;  // accept order, from 0
    std::string head;    // request line and header lines, up to the blank line
    std::string body;    // the Content-Length bytes that followed
  };

  KeepAliveDropServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      throw std::runtime_error("keep-alive drop server: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~KeepAliveDropServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }

  KeepAliveDropServer(const KeepAliveDropServer&) = delete;
  KeepAliveDropServer& operator=(const KeepAliveDropServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Received> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The JSON body of the 200 reply to the first request of each connection.
  void set_first_reply_body(std::string json) {
    std::lock_guard lock(mutex_);
    first_body_ = std::move(json);
  }

 private:
  // Reads one whole request (head and Content-Length body) from `fd`, with
  // `pending` holding bytes already read. False when the connection ended
  // first.
  static bool read_request(int fd, std::string& pending, Received& out) {
    char buf[16384];
    while (true) {
      std::size_t head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t body_len = 0;
        std::size_t cl = pending.find("Content-Length: ");
        if (cl != std::string::npos && cl < head_end) {
          body_len = std::stoul(pending.substr(cl + 16));
        }
        if (pending.size() >= head_end + 4 + body_len) {
          out.head = pending.substr(0, head_end + 4);
          out.body = pending.substr(head_end + 4, body_len);
          pending.erase(0, head_end + 4 + body_len);
          return true;
        }
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void serve() {
    for (int connection = 0;; ++connection) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string pending;
      Received first;
      first.connection = connection;
      if (read_request(fd, pending, first)) {
        std::string body;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(first);
          body = first_body_;
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        Received second;
        second.connection = connection;
        if (read_request(fd, pending, second)) {
          std::lock_guard lock(mutex_);
          requests_.push_back(second);
        }
      }
      ::close(fd);  // no reply to the second request
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> requests_;
  std::string first_body_ = "{}";
};

}  // namespace sayloom::testing
