// Writing pieces of text to a file descriptor in one go.
//
// Threads: any thread; no locks. Never throws.
#pragma once

#include <span>
#include <string_view>

namespace sayloom {

// Writes every byte of the pieces, in order, with writev (retried after an
// interruption and after a short write): on a file opened for appending,
// the pieces land together as one record, and none is copied first.
// Returns 0 or the errno of the failed write (EIO when the descriptor took
// no byte at all).
int write_all_pieces(int fd, std::span<const std::string_view> pieces);

}  // namespace sayloom
