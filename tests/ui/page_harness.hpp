// The pages in the real shell (GTK, WebKitGTK) with a scripted core.
//
// main() (page_harness.cpp) runs the GTK loop on the main thread and the
// tests on a second thread. Every window is built once, from the program's
// own window specs, and its page is reloaded for each case.
//
// The core behind the page bridge is a script: per command a queue of
// answers (reply a value, reject with a text, or hold the call until the test
// settles it); the last answer of a queue stays. Every page call is recorded.
// cmd_get_config / cmd_set_config / cmd_set_hotkey / cmd_set_selection_hotkey
// work on a live settings record unless scripted otherwise.
//
// Pages are driven through an injected script that asks the core for the
// next piece of script, runs it (as the body of an async function) and sends
// back its JSON result.
//
// Threads: every member is called from the test thread.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::test_support {

using Json = nlohmann::json;

struct PageCall {
  std::string window;
  std::string command;
  Json args;
  std::vector<std::vector<std::string>> repeated_keys;  // as the shell read them
};

struct Answer {
  enum class Kind { Reply, Reject, Hold };
  Kind kind = Kind::Reply;
  Json value;
  static Answer reply(Json v) { return {Kind::Reply, std::move(v)}; }
  static Answer reject(std::string text) { return {Kind::Reject, Json(std::move(text))}; }
  static Answer hold() { return {Kind::Hold, nullptr}; }
};

// The record a fresh program would have.
Json default_config();

class Pages {
 public:
  static Pages& get();

  // ---- windows ----
  // Builds the window on first use, otherwise reloads its page; returns once
  // the new page's control script runs (after the page's own scripts).
  void open(const std::string& label);
  // Runs `body` as an async function body in the page; its result as JSON.
  // A throw fails the test and yields null.
  Json eval(const std::string& label, const std::string& body);
  // Polls a JS expression until it is truthy (generous limit).
  bool wait_for(const std::string& label, const std::string& expression,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Resizes the window's inner area and waits until the page has that size.
  bool resize(const std::string& label, int width, int height);
  // Gives the window keyboard focus (for real key events).
  void focus(const std::string& label);

  // ---- the scripted core ----
  void reset_core();  // answers, live record, held calls and recorded calls
  void script(const std::string& command, std::vector<Answer> answers);
  Json live_config();
  void set_live_config(Json config);
  std::vector<PageCall> calls(const std::string& command = "");
  std::vector<std::string> call_names(const std::string& window);
  void clear_calls();
  // Waits until `command` was called `count` times (since the last clear).
  bool wait_calls(const std::string& command, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until the live record's `key` holds `value`.
  bool wait_live(const std::string& key, const Json& value,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until `command` has `count` held calls; settles the oldest.
  bool settle_held(const std::string& command, bool ok, Json value,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::size_t held_count(const std::string& command);
  void emit(const std::string& event, Json payload);

  // URLs handed to the default browser (a recorder stands in for it), in
  // order; waits until there are at least `count`.
  std::vector<std::string> opened_urls(std::size_t count = 0,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  void clear_opened_urls();

  // ---- the desktop ----
  // Real key events through XTest: each step presses ("+Control_L"),
  // releases ("-Control_L") or taps ("space") an X keysym name, or a key
  // by its X key code ("#195", whatever the keymap puts there), or runs
  // "xdotool key ..." (which maps a keysym that no key has to a spare code).
  void keys(const std::vector<std::string>& steps);
  // Saves a PNG of the window as it is on the screen (with the window
  // manager's frame, when there is one).
  bool screenshot(const std::string& label, const std::string& png_path);
  // Saves a PNG of what the screen shows where the window is: with a
  // compositor, the window blended over what lies behind it.
  bool screenshot_as_seen(const std::string& label, const std::string& png_path);
  // The CLIPBOARD selection's text as another client reads it.
  std::string clipboard_text();
};

inline Pages& pages() { return Pages::get(); }

}  // namespace sayloom::test_support
