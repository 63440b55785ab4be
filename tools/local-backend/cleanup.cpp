/*
 * Normalises a transcript word by word. It splits on ASCII white space, optionally drops filler
 * words, and joins the rest with single blanks. It then capitalises the first ASCII letter, and in
 * English text every standalone "i", and makes sure the text ends with sentence punctuation.
 * `count_words` uses the same splitter, so its count matches the words `clean_up` sees.
 */
#include "cleanup.hpp"

#include <array>
#include <vector>

namespace sayloom::local_backend {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns views into `text`, so the caller's string must outlive the result. Empty or all-blank
// text gives an empty vector.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A filler word, looked at without letter case and without a trailing comma.
bool is_filler(std::string_view word) {
  static constexpr std::array<std::string_view, 8> kFillers = {"um", "umm", "uh", "uhh",
                                                               "er", "erm", "ah", "hmm"};
  while (!word.empty() && (word.back() == ',' || word.back() == '.')) word.remove_suffix(1);
  std::string lower;
  for (char c : word) lower.push_back(ascii_lower(c));
  for (auto f : kFillers)
    if (lower == f) return true;
  return false;
}

bool ends_sentence(std::string_view text) {
  if (text.empty()) return true;
  const char last = text.back();
  if (last == '.' || last == '!' || last == '?' || last == ':' || last == ';') return true;
  // "…" (U+2026) is E2 80 A6 in UTF-8.
  return text.size() >= 3 && text.substr(text.size() - 3) == "\xE2\x80\xA6";
}

// The pronoun I, alone or with an ending ("i", "i'm", "i've", "i,"): a
// small "i" that no letter or digit follows.
bool is_small_pronoun_i(std::string_view word) {
  if (word.empty() || word[0] != 'i') return false;
  if (word.size() == 1) return true;
  const char next = word[1];
  const bool alnum = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9');
  // A non-ASCII byte, such as the lead byte of a UTF-8 letter, also rules out the pronoun. "i'm"
  // passes because '\'' is neither.
  return !alnum && static_cast<unsigned char>(next) < 0x80;
}

}  // namespace

std::string clean_up(std::string_view transcript, const CleanupOptions& options) {
  std::string out;
  for (std::string_view word : split_words(transcript)) {
    if (options.remove_fillers && is_filler(word)) {
      // Keep the sentence end a dropped filler carried ("…, um." → "….").
      if (word.back() == '.' && !out.empty() && !ends_sentence(out)) {
        while (!out.empty() && out.back() == ',') out.pop_back();
        out.push_back('.');
      }
      continue;
    }
    if (!out.empty()) out.push_back(' ');
    out.append(word);
    // Overwrites the first byte of the word just appended, which is the 'i' checked above.
    if (options.english && is_small_pronoun_i(word)) out[out.size() - word.size()] = 'I';
  }
  if (out.empty()) return out;
  // Only an ASCII lowercase first byte is raised; text starting with a digit or a non-ASCII letter
  // is left as is.
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  while (!out.empty() && out.back() == ',') out.pop_back();
  // Example: "hello," loses its trailing comma and gains a full stop, then after the
  // capitalisation above becomes "Hello.".
  if (!ends_sentence(out)) out.push_back('.');
  return out;
}

std::uint64_t count_words(std::string_view text) { return split_words(text).size(); }

}  // namespace sayloom::local_backend
