/*
 * Produces the JavaScript that the web view gets: the page bridge and the scripts and texts that
 * carry events and replies to it. The bridge exposes window.sayloom, posts every request as JSON
 * to the "sayloom" WebKit message handler and expects a reply in the {ok, value} form that
 * reply_text builds. Events reach the page through window.__sayloomDispatch, either in one script
 * or as ASCII parts pushed onto window.__sayloomParts and then joined by a final dispatch script.
 * Payload texts are built with ensure_ascii, which is what lets event_part_script escape byte by
 * byte.
 */
#include "platform/linux/gtk/bridge_script.hpp"

#include "platform/platform_names.hpp"

#include <fmt/format.h>

#include <memory>

namespace sayloom::platform::gtk {
namespace {

// Injection is idempotent through the window.sayloom check; listen returns an unsubscribe
// function, and dispatch iterates over a copy of the set so that listeners removing themselves
// mid-dispatch do no harm, while a listener's exception is logged and the others still run.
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

// Only inserted when bridge_script is asked for test hooks; otherwise the placeholder becomes
// empty.
constexpr std::string_view kTestHooks = R"JS(Object.defineProperty(window, '__sayloomTest', { value: Object.freeze({
    report: (text) => post({ kind: 'testReport', text: String(text) }),
    emit: (event, payload) => post({ kind: 'testEmit', event: String(event), payload: payload === undefined ? null : payload }),
  }) });)JS";

// Counts what a serializer writes (the size of a text before it is built).
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // Nothing is stored: only the character count is kept, for event_payload_text to size its
  // buffer.
  void write_character(char) override { ++size; }
  void write_characters(const char*, std::size_t length) override { size += length; }
  std::size_t size = 0;
};

template <class Json>
std::string dump(const Json& value) {
  // Compact output without ensure_ascii; invalid UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Each placeholder occurs exactly once in kBridge; the platform word goes in as a JSON string
// literal, so its quotes and escapes are always well formed.
std::string bridge_script(bool test_hooks) {
  std::string out(kBridge);
  auto at = out.find("@TEST_HOOKS@");
  out.replace(at, std::string_view("@TEST_HOOKS@").size(), test_hooks ? kTestHooks : "");
  at = out.find("@PLATFORM@");
  out.replace(at, std::string_view("@PLATFORM@").size(), dump(nlohmann::json(std::string(kPlatformWord))));
  return out;
}

// Serializes twice with the same settings (compact, ensure_ascii, invalid UTF-8 replaced), so the
// counted size matches the real text and the one reserve is enough; ensure_ascii makes the result
// pure ASCII, as event_part_script requires.
std::string event_payload_text(const nlohmann::json& payload) {
  // First the size, then the text into a buffer of exactly that size.
  auto counter = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<nlohmann::json>(counter, ' ', nlohmann::json::error_handler_t::replace)
      .dump(payload, false, true, 0);
  std::string text;
  text.reserve(counter->size);
  nlohmann::detail::serializer<nlohmann::json>(nlohmann::detail::output_adapter<char>(text), ' ',
                                               nlohmann::json::error_handler_t::replace)
      .dump(payload, false, true, 0);
  return text;
}

// The payload is wrapped as a JSON string and parsed on the page, so it is evaluated only by
// JSON.parse; the call is skipped when the bridge is not installed.
std::string event_dispatch_script(std::string_view event, std::string_view payload_text) {
  // Both go in as JSON text literals: no page-controlled text becomes code.
  return fmt::format("window.__sayloomDispatch && window.__sayloomDispatch({}, JSON.parse({}));",
                     dump(nlohmann::json(std::string(event))), dump(nlohmann::json(std::string(payload_text))));
}

// Parts must be pushed in order and followed by event_parts_dispatch_script; each part is escaped
// on its own, so a text can be split at any byte.
std::string event_part_script(std::string_view payload_text_part) {
  constexpr std::string_view kHead = "(window.__sayloomParts = window.__sayloomParts || []).push(\"";
  constexpr std::string_view kTail = "\");";
  std::string script;
  // One extra byte per eight of input is reserved for escapes.
  script.reserve(kHead.size() + payload_text_part.size() + payload_text_part.size() / 8 + kTail.size());
  script += kHead;
  // A string literal of ASCII text: only the quote, the backslash and
  // control characters need escaping.
  for (char c : payload_text_part) {
    if (c == '"' || c == '\\') {
      script += '\\';
      script += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      script += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      script += c;
    }
  }
  script += kTail;
  return script;
}

// splice(0) empties the parts array as it reads it, so the next event starts from nothing; with no
// parts the empty text makes JSON.parse throw.
std::string event_parts_dispatch_script(std::string_view event) {
  return fmt::format(
      "(() => {{ const text = (window.__sayloomParts || []).splice(0).join(''); "
      "window.__sayloomDispatch && window.__sayloomDispatch({}, JSON.parse(text)); }})();",
      dump(nlohmann::json(std::string(event))));
}

// ordered_json keeps "ok" before "value"; the bridge's post turns ok true into the resolved value
// and ok false into a rejection with that value.
std::string reply_text(bool ok, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json reply;
  reply["ok"] = ok;
  reply["value"] = value;
  return dump(reply);
}

}  // namespace sayloom::platform::gtk
