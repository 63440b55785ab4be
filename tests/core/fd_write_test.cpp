// write_all_pieces: every byte of every piece arrives, in order, also when
// the descriptor takes them in short writes (a pipe holds far less than a
// big piece, so writev returns after part of one).
#include "core/fd_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sayloom {
namespace {

TEST(WriteAllPieces, ShortWritesThroughAPipeLoseNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string big(3'000'000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  const std::vector<std::string_view> pieces{"2026-01-02 03:04:05.678 [ERROR] ", "", big, "\n"};
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(write_all_pieces(fds[1], pieces), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, std::string(pieces[0]) + big + "\n");

  EXPECT_EQ(write_all_pieces(-1, pieces), EBADF);  // no descriptor: the errno comes back
}

}  // namespace
}  // namespace sayloom
