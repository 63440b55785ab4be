// The page bridge injected at document start into every page of ours:
//   window.sayloom.invoke(command, args) -> Promise (resolves with the reply,
//                                          rejects with the error value)
//   window.sayloom.listen(event, handler) -> unsubscribe function
//   window.sayloom.openUrl(url)           -> Promise (null, or rejects)
// Messages go to the script-message handler kBridgeHandler as JSON text;
// replies come back as JSON text {"ok":bool,"value":...}. Events arrive
// through event_dispatch_script().
//
// Threads: pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace sayloom::platform::gtk {

inline constexpr const char* kBridgeHandler = "sayloom";

// The bridge source. With `test_hooks` it also defines
// window.__sayloomTest.report(text) and .emit(event, payload) for the
// test-only page script.
std::string bridge_script(bool test_hooks);

// An event's payload as compact JSON text in ASCII (other characters as \u
// escapes), built once for every page at its exact size: a payload of any
// size is held once more, not through a growing buffer's copies.
std::string event_payload_text(const nlohmann::json& payload);

// The script that delivers one event, its payload given as JSON text, to a
// page's listeners.
std::string event_dispatch_script(std::string_view event, std::string_view payload_text);

// A payload text longer than this goes to a page in parts of this size, one
// script each, and then a script that delivers the joined text: the web
// engine then copies one part at a time, never the whole payload.
inline constexpr std::size_t kEventPartBytes = std::size_t{4} << 20;
// Collects one part of an ASCII payload text in the page.
std::string event_part_script(std::string_view payload_text_part);
// Delivers the event with the parts collected so far (and forgets them).
std::string event_parts_dispatch_script(std::string_view event);

// The JSON text of a reply.
std::string reply_text(bool ok, const nlohmann::ordered_json& value);

}  // namespace sayloom::platform::gtk
