// The local backend's clean-up: a light, deterministic pass over a transcript
// (no language model): runs of white space become one blank, filler words go
// when asked, the first letter (and in English text the pronoun "i") is
// capitalised and a full stop ends the text.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sayloom::local_backend {

struct CleanupOptions {
  bool remove_fillers = true;
  // The text is English: a small "i" standing alone is the pronoun I (in
  // other languages it is a word of its own, Italian's article for one).
  bool english = false;
};

std::string clean_up(std::string_view transcript, const CleanupOptions& options);

// White-space separated words (ASCII white space; runs count once).
std::uint64_t count_words(std::string_view text);

}  // namespace sayloom::local_backend
