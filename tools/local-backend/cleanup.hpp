// The local backend's clean-up: a light, deterministic pass over a transcript
// (no language model): runs of white space become one blank, filler words go
// when asked, the first letter is capitalised and a full stop ends the text.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sayloom::local_backend {

struct CleanupOptions {
  bool remove_fillers = true;
};

std::string clean_up(std::string_view transcript, const CleanupOptions& options);

// White-space separated words (ASCII white space; runs count once).
std::uint64_t count_words(std::string_view text);

}  // namespace sayloom::local_backend
