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

#include <string>
#include <string_view>

namespace sayloom::platform::gtk {

inline constexpr const char* kBridgeHandler = "sayloom";

// The bridge source. With `test_hooks` it also defines
// window.__sayloomTest.report(text) and .emit(event, payload) for the
// test-only page script.
std::string bridge_script(bool test_hooks);

// The script that delivers one event to a page's listeners.
std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload);

// The JSON text of a reply.
std::string reply_text(bool ok, const nlohmann::ordered_json& value);

}  // namespace sayloom::platform::gtk
