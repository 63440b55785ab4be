// What the local backend decides about a request before its body is read:
// whether it was addressed to this server by name (a page on another name
// that resolves to the loopback address must not read the dashboard), and
// how a body is read without keeping more of it than the limit allows.
//
// Threads: the HTTP library's worker threads; no shared state, no locks.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string_view>

namespace sayloom::local_backend {

// True for the Host header values of the address the server listens on,
// "127.0.0.1:<port>" and "localhost:<port>" (the name in any case), and for
// those names without a port (HTTP/1.0 clients and the default-port form
// leave it out). Every other name, or another port, is foreign: a page on a
// name that resolves to the loopback address must not be served.
bool is_own_host(std::string_view host, int port);

// True for the methods whose body the HTTP library reads (those of other
// methods are never read).
bool carries_body(const httplib::Request& req);

// True when the request announces a Content-Length over `max_bytes` (or one
// that is not a number).
bool announces_too_much(const httplib::Request& req, std::size_t max_bytes);

enum class BodyRead { Complete, TooLarge, Unreadable };

// Reads the body through `reader` into a copy of `req` (its body, or its
// parts when it is multipart), stopping as soon as more than `max_bytes` of
// content have arrived, whatever the framing (length, chunks or none).
BodyRead read_body(const httplib::ContentReader& reader, std::size_t max_bytes, httplib::Request& into);

}  // namespace sayloom::local_backend
