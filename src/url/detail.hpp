// Internals of the URL parser shared by its source files: percent-encode
// sets and host parsing.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace sayloom::url::detail {

using EncodeSet = bool (*)(unsigned char byte);

// The percent-encode sets of the URL Standard, as byte predicates.
bool in_c0_control_set(unsigned char b);
bool in_fragment_set(unsigned char b);
bool in_query_set(unsigned char b);
bool in_special_query_set(unsigned char b);
bool in_path_set(unsigned char b);
bool in_userinfo_set(unsigned char b);

// Appends the UTF-8 bytes of `text`, each byte that `set` selects written
// as "%XX" (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

// Parses a host (the text between the authority start and the port or path,
// UTF-8). `special`: the scheme is one of the special web schemes. Returns
// the host's serialised form.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace sayloom::url::detail
