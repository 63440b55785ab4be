#include "platform/linux/gtk/bridge_script.hpp"

#include "platform/platform_names.hpp"

#include <fmt/format.h>

namespace sayloom::platform::gtk {
namespace {

constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.sayloom) return;
  const handler = window.webkit.messageHandlers.sayloom;
  const post = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.value;
  });
  const listeners = new Map();
  function invoke(command, args) {
    return post({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
  }
  function listen(event, fn) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { fn };
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  }
  function openUrl(url) {
    return post({ kind: 'openUrl', url: String(url) });
  }
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.fn({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  // Tells the shell that the page has drawn what it shows now: once two
  // frames have begun, the frame of the view as it stood at the call has
  // reached the window. `n` is the shell's request; 0 answers the page's load.
  function whenPainted(n) {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      post({ kind: 'painted', n: Number(n) }).catch(() => {});
    }));
  }
  window.addEventListener('load', () => whenPainted(0), { once: true });
  Object.defineProperty(window, '__sayloomWhenPainted', { value: whenPainted });
  Object.defineProperty(window, '__sayloomDispatch', { value: dispatch });
  // platform: the word that names this platform in the pages' texts.
  Object.defineProperty(window, 'sayloom', { value: Object.freeze({ invoke, listen, openUrl, platform: @PLATFORM@ }) });
  @TEST_HOOKS@
})();
)JS";

constexpr std::string_view kTestHooks = R"JS(Object.defineProperty(window, '__sayloomTest', { value: Object.freeze({
    report: (text) => post({ kind: 'testReport', text: String(text) }),
    emit: (event, payload) => post({ kind: 'testEmit', event: String(event), payload: payload === undefined ? null : payload }),
  }) });)JS";

template <class Json>
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string bridge_script(bool test_hooks) {
  std::string out(kBridge);
  auto at = out.find("@TEST_HOOKS@");
  out.replace(at, std::string_view("@TEST_HOOKS@").size(), test_hooks ? kTestHooks : "");
  at = out.find("@PLATFORM@");
  out.replace(at, std::string_view("@PLATFORM@").size(), dump(nlohmann::json(std::string(kPlatformWord))));
  return out;
}

std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload) {
  // Both go in as JSON text literals: no page-controlled text becomes code.
  return fmt::format("window.__sayloomDispatch && window.__sayloomDispatch({}, JSON.parse({}));",
                     dump(nlohmann::json(std::string(event))), dump(nlohmann::json(dump(payload))));
}

std::string reply_text(bool ok, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json reply;
  reply["ok"] = ok;
  reply["value"] = value;
  return dump(reply);
}

}  // namespace sayloom::platform::gtk
