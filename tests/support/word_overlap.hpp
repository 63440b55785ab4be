// How much of a spoken sentence a recogniser brought back: the words of both
// texts (letters and apostrophes, lower case) and the reference words found
// in the hypothesis. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace sayloom::testing {

inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
      word.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Reference words found in the hypothesis, each hypothesis word used once.
inline std::size_t shared_words(const std::string& reference, const std::string& hypothesis) {
  std::map<std::string, int> pool;
  for (auto& w : words_of(hypothesis)) ++pool[w];
  std::size_t n = 0;
  for (auto& w : words_of(reference))
    if (pool[w] > 0) {
      --pool[w];
      ++n;
    }
  return n;
}

}  // namespace sayloom::testing
