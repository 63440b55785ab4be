// The web pages of the local backend: sign-in, dashboard, privacy, licences.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::local_backend {

// The sign-in form; `problem` (shown above the form) may be empty.
std::string sign_in_page(std::string_view problem, std::string_view email);
// After a sign-in: hands `deep_link` to the browser, which passes it to the program.
std::string signed_in_page(std::string_view email, std::string_view deep_link);

struct AccountUsage {
  std::string email;
  std::uint64_t words_used = 0;
};
std::string dashboard_page(const std::vector<AccountUsage>& accounts, std::uint64_t word_limit);
std::string privacy_page();
std::string licenses_page();
std::string index_page();

}  // namespace sayloom::local_backend
