// The clean-up call: one text to /api/v1/cleanup, the cleaned (or
// translated) text back.
//
//   Result<std::string> text = co_await api::cleanup_text(http, config, token,
//                                                         transcript, "de", false);
//
// Errors (outermost message): "POST /cleanup" (not sent or no reply; the
// client's error below it), "cleanup HTTP <status text>: <body text>" (any
// status outside 200-299; no cause), "decode /cleanup" (a 2xx body that is not
// a CleanupResponse; the reader's error below it). Nothing is logged, nothing
// retried.
//
// Threads: a task on any executor; holds no lock while it waits.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"
#include "net/http_client.hpp"
#include "runtime/task.hpp"

namespace sayloom::api {

// `config` is read for backend_url, language and preset. The result is the
// reply's `text`, unchanged (it may be empty).
rt::Task<Result<std::string>> cleanup_text(std::shared_ptr<net::HttpClient> client,
                                           config::Config config, std::string token,
                                           std::string transcript,
                                           std::optional<std::string> translate_to,
                                           bool count_words);

}  // namespace sayloom::api
