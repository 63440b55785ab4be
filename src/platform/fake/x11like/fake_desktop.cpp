/*
 * Fake desktop interfaces as thin wrappers over one FakeDesktop. Each method takes the desktop's
 * mutex, writes its journal entry and then returns an injected failure or reads and writes the
 * desktop's public fields. Because the entry is written before the failure check, a failed call
 * still shows in the journal. A key injection session keeps the keys it holds in its own multiset
 * and mirrors them into the desktop's held set. Its destructor can therefore drop just its own
 * keys.
 */
#include "platform/fake/x11like/fake_desktop.hpp"

#include "core/utf8.hpp"

#include <fmt/format.h>

namespace sayloom::platform::fake {

// A value outside the five named keys falls out of the switch and prints as "?".
std::string key_name(Key key) {
  switch (key) {
    case Key::Control:
      return "Control";
    case Key::Shift:
      return "Shift";
    case Key::Insert:
      return "Insert";
    case Key::C:
      return "C";
    case Key::V:
      return "V";
  }
  return "?";
}

namespace {

class FakeKeyInjection final : public KeyInjection {
 public:
  explicit FakeKeyInjection(FakeDesktop& desktop) : desktop_(desktop) {}

  // Drops one copy from the desktop's held set for each press this session never released,
  // journaling each as auto-release before keys.close. For example, pressing Control twice and
  // releasing it once leaves one Control, which gives one "keys.auto-release Control". It takes
  // the lock itself, so it must not run while the caller holds the desktop mutex.
  ~FakeKeyInjection() override {
    std::lock_guard lock(desktop_.mutex());
    auto& held = desktop_.held_keys_locked();
    for (Key key : mine_) {
      if (auto it = held.find(key); it != held.end()) held.erase(it);
      desktop_.record("keys.auto-release " + key_name(key));
    }
    desktop_.record("keys.close");
  }

  Result<void> press(Key key) override {
    std::lock_guard lock(desktop_.mutex());
    desktop_.record("keys.press " + key_name(key));
    // A failed press is journaled but not counted as held.
    if (desktop_.fail_press) return *desktop_.fail_press;
    mine_.insert(key);
    desktop_.held_keys_locked().insert(key);
    return ok();
  }

  Result<void> release(Key key) override {
    std::lock_guard lock(desktop_.mutex());
    desktop_.record("keys.release " + key_name(key));
    if (desktop_.fail_release) return *desktop_.fail_release;
    // Erasing by iterator removes only one copy, so two presses need two releases; releasing a key
    // that was never pressed still succeeds.
    if (auto it = mine_.find(key); it != mine_.end()) mine_.erase(it);
    auto& held = desktop_.held_keys_locked();
    if (auto it = held.find(key); it != held.end()) held.erase(it);
    return ok();
  }

  // Clicks leave the held keys unchanged; only press and release change them.
  Result<void> click(Key key) override {
    std::lock_guard lock(desktop_.mutex());
    desktop_.record("keys.click " + key_name(key));
    if (desktop_.fail_click) return *desktop_.fail_click;
    return ok();
  }

  Result<void> click_char(char32_t ch) override {
    std::lock_guard lock(desktop_.mutex());
    std::string text;
    // The character is journaled as its UTF-8 text, e.g. "keys.click v".
    append_utf8(text, ch);
    desktop_.record("keys.click " + text);
    if (desktop_.fail_click) return *desktop_.fail_click;
    return ok();
  }

 private:
  FakeDesktop& desktop_;
  std::multiset<Key> mine_;
};

}  // namespace

// The caller must already hold mutex(); every fake calls this inside its own lock_guard.
void FakeDesktop::record(std::string entry) { journal_.push_back(std::move(entry)); }

std::vector<std::string> FakeDesktop::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<std::string> FakeDesktop::journal_with_prefix(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& entry : journal_) {
    // rfind at position 0 matches only at the start: the prefix "keys." picks "keys.press Shift"
    // but not "a11y.focused".
    if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
  }
  return out;
}

std::multiset<Key> FakeDesktop::held_keys() const {
  std::lock_guard lock(mutex_);
  return held_;
}

Result<void> FakeClipboard::write_text(std::string_view text) {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("clipboard.write " + std::string(text));
  if (desktop_.fail_write) return *desktop_.fail_write;
  desktop_.clipboard_text = std::string(text);
  return ok();
}

std::optional<std::string> FakeClipboard::read_text() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("clipboard.read");
  return desktop_.clipboard_text;
}

void FakeClipboard::clear() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("clipboard.clear");
  desktop_.clipboard_text.reset();
}

Result<void> FakeClipboard::write_primary_text(std::string_view text) {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("primary.write " + std::string(text));
  if (desktop_.fail_write_primary) return *desktop_.fail_write_primary;
  desktop_.primary_text = std::string(text);
  return ok();
}

std::optional<std::string> FakeClipboard::read_primary_text() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("primary.read");
  return desktop_.primary_text;
}

void FakeClipboard::clear_primary() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("primary.clear");
  desktop_.primary_text.reset();
}

bool FakeClipboard::text_taken() {
  std::lock_guard lock(desktop_.mutex());
  return desktop_.clipboard_taken;
}

// The bound is ignored; the answer is primary_taken at once.
bool FakeClipboard::wait_primary_taken(std::chrono::milliseconds) {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("primary.wait-taken");
  return desktop_.primary_taken;
}

Result<std::unique_ptr<KeyInjection>> FakeKeyboard::open_injection() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("keys.open");
  if (desktop_.fail_open_injection) return *desktop_.fail_open_injection;
  return std::unique_ptr<KeyInjection>(std::make_unique<FakeKeyInjection>(desktop_));
}

std::size_t FakeKeyboard::send_events(std::span<const KeyEvent> events) {
  std::lock_guard lock(desktop_.mutex());
  std::string line = "keys.send ";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) line += ", ";
    line += key_name(events[i].key) + (events[i].down ? " down" : " up");
  }
  desktop_.record(line);
  // With send_limit 2 and four events, the call reports 2 sent. Without a limit all events count,
  // and the journal line lists every event either way.
  const std::size_t limit = desktop_.send_limit.value_or(events.size());
  return limit < events.size() ? limit : events.size();
}

std::optional<std::string> FakeForeground::foreground_executable_path() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("foreground.query");
  return desktop_.foreground_path;
}

std::optional<WindowClass> FakeForeground::foreground_window_class() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("foreground.class");
  return desktop_.foreground_class;
}

bool FakeForeground::foreground_owns_primary() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("foreground.owns-primary");
  return desktop_.foreground_owns_primary;
}

Result<FocusedElement> FakeAccessibility::focused_element(bool with_selection) {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record(with_selection ? "a11y.focused+selection" : "a11y.focused");
  if (!desktop_.focused) return desktop_.focused.error();
  FocusedElement element = desktop_.focused.value();
  // Only the returned copy loses its selection; the scripted focused value keeps it.
  if (!with_selection) element.first_selection = std::optional<std::string>{};
  return element;
}

Result<bool> FakeAccessibilitySwitch::is_enabled() {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record("a11y.switch.read");
  // An unset switch stands for a desktop that cannot answer, so reading it fails.
  if (!desktop_.accessibility_switch) return Error("no answer").context("read the accessibility switch");
  return *desktop_.accessibility_switch;
}

Result<void> FakeAccessibilitySwitch::set_enabled(bool on) {
  std::lock_guard lock(desktop_.mutex());
  desktop_.record(on ? "a11y.switch.set on" : "a11y.switch.set off");
  if (desktop_.fail_switch_set) return *desktop_.fail_switch_set;
  // A successful set makes later reads return the new value.
  desktop_.accessibility_switch = on;
  return ok();
}

}  // namespace sayloom::platform::fake
