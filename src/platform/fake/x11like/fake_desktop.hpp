// In-memory stand-ins for the clipboard, keyboard, foreground and
// accessibility interfaces, sharing one journal so tests can check the order
// of calls across them, and letting tests inject a failure at every step.
//
// Journal entries: "clipboard.write <text>", "clipboard.read",
// "clipboard.clear", "primary.write <text>", "primary.read", "primary.clear",
// "primary.wait-taken", "keys.open",
// "keys.press Control", "keys.click v" (a character), "keys.click Insert" (a
// key), "keys.release Control", "keys.close" (session destroyed, with
// "keys.auto-release <key>" before it for every key still held),
// "keys.send Control down, C down, C up, Control up", "foreground.query",
// "foreground.class", "foreground.owns-primary", "a11y.focused" /
// "a11y.focused+selection", "a11y.switch.read", "a11y.switch.set on|off".
//
// Threads: one test thread at a time; a mutex guards the journal and state so
// that a test may drive the fakes from a helper thread too.
#pragma once

#include "platform/accessibility.hpp"
#include "platform/accessibility_switch.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/keys.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sayloom::platform::fake {

std::string key_name(Key key);

class FakeDesktop;

class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(FakeDesktop& desktop) : desktop_(desktop) {}
  Result<void> write_text(std::string_view text) override;
  std::optional<std::string> read_text() override;
  void clear() override;
  Result<void> write_primary_text(std::string_view text) override;
  std::optional<std::string> read_primary_text() override;
  void clear_primary() override;
  bool wait_primary_taken(std::chrono::milliseconds bound) override;
  bool text_taken() override;

 private:
  FakeDesktop& desktop_;
};

class FakeKeyboard final : public Keyboard {
 public:
  explicit FakeKeyboard(FakeDesktop& desktop) : desktop_(desktop) {}
  Result<std::unique_ptr<KeyInjection>> open_injection() override;
  std::size_t send_events(std::span<const KeyEvent> events) override;

 private:
  FakeDesktop& desktop_;
};

class FakeForeground final : public Foreground {
 public:
  explicit FakeForeground(FakeDesktop& desktop) : desktop_(desktop) {}
  std::optional<std::string> foreground_executable_path() override;
  std::optional<WindowClass> foreground_window_class() override;
  bool foreground_owns_primary() override;

 private:
  FakeDesktop& desktop_;
};

class FakeAccessibility final : public Accessibility {
 public:
  explicit FakeAccessibility(FakeDesktop& desktop) : desktop_(desktop) {}
  Result<FocusedElement> focused_element(bool with_selection) override;

 private:
  FakeDesktop& desktop_;
};

class FakeAccessibilitySwitch final : public AccessibilitySwitch {
 public:
  explicit FakeAccessibilitySwitch(FakeDesktop& desktop) : desktop_(desktop) {}
  Result<bool> is_enabled() override;
  Result<void> set_enabled(bool on) override;

 private:
  FakeDesktop& desktop_;
};

// The fake desktop's state; tests set the public fields before the call.
class FakeDesktop {
 public:
  FakeDesktop() = default;
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // --- state ---
  std::optional<std::string> clipboard_text;
  std::optional<std::string> primary_text;
  std::optional<std::string> foreground_path = std::string("/usr/bin/gedit");
  std::optional<WindowClass> foreground_class = WindowClass{"gedit", "Gedit"};
  // Whether the foreground window's program holds PRIMARY.
  bool foreground_owns_primary = true;
  // Whether a terminal asks for the PRIMARY text that a paste put there.
  bool primary_taken = true;
  // Whether the clipboard text written last was taken (not journaled).
  bool clipboard_taken = true;
  // The desktop's accessibility switch; none: it cannot be read.
  std::optional<bool> accessibility_switch = false;
  // The focused element (its first_selection is returned only when asked).
  Result<FocusedElement> focused = FocusedElement{};

  // --- injected failures ---
  std::optional<Error> fail_write;
  std::optional<Error> fail_write_primary;
  std::optional<Error> fail_switch_set;
  std::optional<Error> fail_open_injection;
  std::optional<Error> fail_press;
  std::optional<Error> fail_click;
  std::optional<Error> fail_release;
  // send_events injects at most this many events.
  std::optional<std::size_t> send_limit;

  FakeClipboard clipboard{*this};
  FakeKeyboard keyboard{*this};
  FakeForeground foreground{*this};
  FakeAccessibility accessibility{*this};
  FakeAccessibilitySwitch accessibility_switch_control{*this};

  // Every call so far, in order.
  std::vector<std::string> journal() const;
  // Journal entries that start with `prefix`.
  std::vector<std::string> journal_with_prefix(const std::string& prefix) const;
  // Keys that an injection session currently holds down.
  std::multiset<Key> held_keys() const;

  // Used by the fakes.
  void record(std::string entry);
  std::mutex& mutex() const { return mutex_; }
  std::multiset<Key>& held_keys_locked() { return held_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> journal_;
  std::multiset<Key> held_;
};

}  // namespace sayloom::platform::fake
