/*
 * Checks that status_text renders the code, a blank and the reason phrase, and falls back to
 * "<unknown status code>" for codes without one, such as 418, 0 and the edges of the 1xx–5xx
 * classes.
 */
#include "net/status_text.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace sayloom::net {
namespace {

TEST(StatusText, CodeBlankAndReasonPhrase) {
  const std::pair<int, const char*> cases[] = {
      {199, "199 <unknown status code>"},
      {200, "200 OK"},
      {299, "299 <unknown status code>"},
      {300, "300 Multiple Choices"},
      {304, "304 Not Modified"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 <unknown status code>"},
      {429, "429 Too Many Requests"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
}

}  // namespace
}  // namespace sayloom::net
