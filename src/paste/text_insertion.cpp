/*
 * Pastes dictated text into the window in front, working through the clipboard, keyboard,
 * foreground and accessibility members. paste_text filters the text and writes the clipboard. It
 * then picks the paste keys from the foreground's executable and window class, and falls back to
 * an accessibility probe only when those name no terminal. Terminals also lose a trailing line
 * break, and Shift+Insert terminals get the text in PRIMARY, whose previous content
 * give_back_primary restores once the terminal has read it. terminal_in_front makes the same key
 * decision without writing anything, and inspect_focused_element turns the focused element into a
 * FocusInfo.
 */
#include "paste/text_insertion.hpp"

#include "core/debug.hpp"
#include "core/utf8.hpp"
#include "log/log.hpp"
#include "platform/platform_names.hpp"

#include <array>
#include <utility>

namespace sayloom::paste {
namespace {

// "step: reason: deeper reason" — a platform error's whole chain on one line.
std::string chain_line(const Error& error) {
  std::string out;
  for (const auto& part : error.chain()) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

}  // namespace

// Takes what follows the last slash: "/usr/bin/xterm" gives "xterm", while "/usr/bin/", "." and
// ".." give none.
std::optional<std::string> file_name_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

bool is_own_executable(std::string_view exe_name) {
  return equals_ignore_ascii_case(exe_name, platform::kOwnExeName);
}

Result<PasteResult> TextInsertion::paste_text(std::string_view text) {
  // The count is of the text as received, before any filtering.
  log::info(log::kPaste, "paste insert: {} chars", char_count(text));

  // Filtering comes before the first clipboard write, so dropped characters never reach the
  // clipboard either.
  SafeText safe = without_control_chars(text);
  if (safe.dropped > 0) {
    log::warn(log::kPaste, "paste: {} control characters dropped from the text", safe.dropped);
    // Checked only after drops: a text that was blank to begin with still goes on to be pasted.
    if (trim(safe.text).empty()) {
      log::info(log::kPaste, "paste: nothing left to paste");
      return PasteResult{.nothing_left = true};
    }
  }
  if (auto written = write_clipboard_text(safe.text); !written) {
    return std::move(written).error().context("write clipboard");
  }

  // An unreadable foreground path becomes an empty name, which keys_of_name treats as no terminal.
  const std::string name = foreground_exe_name().value_or(std::string());
  // With this program in front no keys are sent; the filtered text stays on the clipboard.
  if (is_own_executable(name)) {
    log::info(log::kPaste, "paste: foreground is self \u2014 clipboard only");
    return PasteResult{.clipboard_only = true, .text = std::move(safe.text)};
  }

  // A terminal known by its class or executable needs no accessibility
  // probe (xterm and urxvt have no accessible tree to probe).
  const std::optional<platform::WindowClass> window_class = foreground_.foreground_window_class();
  const bool known_terminal = terminal_paste_keys(window_class, name).has_value();
  // For a known terminal the probe is skipped; paste_keys_for then never looks at probe.terminal,
  // because the class or executable already decides.
  const FocusProbe probe = known_terminal ? FocusProbe{} : probe_focus(/*log_failure=*/true);
  const PasteKeys keys = paste_keys_for(window_class, name, probe.terminal);

  // The Ctrl+V path keeps the trailing line break and leaves PRIMARY alone.
  if (keys == PasteKeys::kCtrlV) {
    if (auto sent = send_ctrl_v(); !sent) {
      return std::move(sent).error().context("Ctrl+V");
    }
    log::info(log::kPaste, "paste: Ctrl+V dispatched (proc={}, uia_editable={})", dbg(name),
              probe.editable);
    // keys is set so that wait_text_taken knows keys went out and waits for the clipboard read.
    return PasteResult{.clipboard_only = false, .keys = keys, .text = std::move(safe.text)};
  }

  // A line feed at the end would run the terminal's line: the user presses
  // Enter, never the dictation.
  if (const std::string_view cut = for_terminal(safe.text); cut.size() < safe.text.size()) {
    safe.text.resize(cut.size());
    log::info(log::kPaste, "paste: the trailing line break is not sent to a terminal");
    // If only blanks and a line feed were left, it returns before the rewrite, and the clipboard
    // keeps the uncut text.
    if (trim(safe.text).empty()) {
      log::info(log::kPaste, "paste: nothing left to paste");
      return PasteResult{.nothing_left = true, .text = std::move(safe.text)};
    }
    if (auto written = write_clipboard_text(safe.text); !written) {
      return std::move(written).error().context("write clipboard");
    }
  }

  // xterm and its kin paste PRIMARY, which holds the user's own selection:
  // it is put back once the terminal has taken the text.
  std::optional<std::optional<std::string>> users_primary;
  if (pastes_primary(keys)) {
    // Read before the write, so that the user's selection can be put back afterwards.
    users_primary = clipboard_.read_primary_text();
    if (auto written = clipboard_.write_primary_text(safe.text); !written) {
      return std::move(written).error().context("write primary selection");
    }
  }
  Result<void> sent = send_terminal_paste(keys);
  // Restored even when sending failed; then it is restored without waiting, since no keys went out
  // to make the terminal ask.
  if (users_primary) give_back_primary(*users_primary, /*after_paste=*/sent.ok());
  if (!sent) return std::move(sent).error().context(std::string(paste_keys_name(keys)));
  const std::string class_name = window_class ? window_class->class_name : std::string();
  log::info(log::kPaste, "paste: {} dispatched to a terminal (proc={}, class={})", paste_keys_name(keys),
            dbg(name), dbg(class_name));
  return PasteResult{.clipboard_only = false, .keys = keys, .text = std::move(safe.text)};
}

void TextInsertion::give_back_primary(const std::optional<std::string>& users, bool after_paste) {
  // The terminal asks for the text when it handles the paste keys; handing
  // PRIMARY back before that would paste the user's selection instead.
  if (after_paste && !clipboard_.wait_primary_taken(kPrimaryTakeBound)) {
    log::warn(log::kPaste, "paste: the terminal did not ask for the text within {} ms \u2014 PRIMARY keeps it",
              kPrimaryTakeBound.count());
    return;
  }
  // None means PRIMARY held no text before, so it is cleared rather than written empty.
  if (!users) {
    clipboard_.clear_primary();
  } else if (auto written = clipboard_.write_primary_text(*users); !written) {
    log::warn(log::kPaste, "paste: give PRIMARY back: {}", chain_line(written.error()));
  }
}

// Makes the same decision as paste_text without touching the clipboard or PRIMARY. A class name is
// returned only when the class or executable named the terminal and a class could be read.
std::optional<TerminalInFront> TextInsertion::terminal_in_front() {
  const std::string name = foreground_exe_name().value_or(std::string());
  if (is_own_executable(name)) return std::nullopt;
  const std::optional<platform::WindowClass> window_class = foreground_.foreground_window_class();
  const bool known_terminal = terminal_paste_keys(window_class, name).has_value();
  const PasteKeys keys =
      paste_keys_for(window_class, name, !known_terminal && probe_focus(/*log_failure=*/false).terminal);
  if (!is_terminal(keys)) return std::nullopt;
  return TerminalInFront{keys, known_terminal && window_class ? window_class->class_name : std::string()};
}

// Whether the focused element looks editable (only logged: the paste goes
// ahead either way, and an unreadable focus counts as editable), and whether
// it is a terminal's screen.
TextInsertion::FocusProbe TextInsertion::probe_focus(bool log_failure) {
  auto element = accessibility_.focused_element(/*with_selection=*/false);
  if (!element) {
    if (log_failure) log::warn(log::kPaste, "{}", chain_line(element.error()));
    return FocusProbe{};
  }
  FocusProbe probe;
  probe.terminal = element->terminal;
  // A looser rule than is_editable: Edit, Text and Document count as editable whatever their value
  // pattern; the result only feeds the log.
  switch (element->control_type.value_or(-1)) {
    case platform::kControlTypeEdit:
    case platform::kControlTypeText:
    case platform::kControlTypeDocument:
      probe.editable = true;
      break;
    default:
      probe.editable = element->has_value_pattern;
      break;
  }
  return probe;
}

Result<void> TextInsertion::send_ctrl_v() {
  auto opened = keyboard_.open_injection();
  if (!opened) {
    return std::move(opened).error().context(std::string(kCreateKeyInjectionPhrase));
  }
  // Destroying the session lets go of whatever it still holds, so Control is
  // released after a failed click as well.
  std::unique_ptr<platform::KeyInjection> keys = std::move(opened).value();
  if (auto r = keys->press(platform::Key::Control); !r) {
    return Error::format("press Ctrl: {}", r.error());
  }
  if (auto r = keys->click_char(U'v'); !r) {
    return Error::format("click V: {}", r.error());
  }
  if (auto r = keys->release(platform::Key::Control); !r) {
    return Error::format("release Ctrl: {}", r.error());
  }
  return ok();
}

// Shift+Insert, or Ctrl+Shift+V. Destroying the session lets go of whatever
// it still holds.
Result<void> TextInsertion::send_terminal_paste(PasteKeys keys) {
  using platform::Key;
  auto opened = keyboard_.open_injection();
  if (!opened) {
    return std::move(opened).error().context(std::string(kCreateKeyInjectionPhrase));
  }
  std::unique_ptr<platform::KeyInjection> session = std::move(opened).value();
  // paste_text calls this only after the Ctrl+V branch has returned, so anything other than
  // Shift+Insert is Ctrl+Shift+V.
  if (keys == PasteKeys::kShiftInsert) {
    if (auto r = session->press(Key::Shift); !r) return Error::format("press Shift: {}", r.error());
    if (auto r = session->click(Key::Insert); !r) return Error::format("click Insert: {}", r.error());
    if (auto r = session->release(Key::Shift); !r) return Error::format("release Shift: {}", r.error());
    return ok();
  }
  // Control goes down before Shift and comes up after it, in the reverse order of the presses.
  if (auto r = session->press(Key::Control); !r) return Error::format("press Ctrl: {}", r.error());
  if (auto r = session->press(Key::Shift); !r) return Error::format("press Shift: {}", r.error());
  if (auto r = session->click_char(U'v'); !r) return Error::format("click V: {}", r.error());
  if (auto r = session->release(Key::Shift); !r) return Error::format("release Shift: {}", r.error());
  if (auto r = session->release(Key::Control); !r) return Error::format("release Ctrl: {}", r.error());
  return ok();
}

Result<void> TextInsertion::write_clipboard_text(std::string_view text) {
  return clipboard_.write_text(text);
}

std::optional<std::string> TextInsertion::read_clipboard_text() { return clipboard_.read_text(); }

void TextInsertion::clear_clipboard() { clipboard_.clear(); }

bool TextInsertion::clipboard_text_taken() { return clipboard_.text_taken(); }

std::optional<std::string> TextInsertion::read_primary_text() { return clipboard_.read_primary_text(); }

bool TextInsertion::foreground_owns_primary() { return foreground_.foreground_owns_primary(); }

Result<void> TextInsertion::send_ctrl_c() {
  using platform::Key;
  static constexpr std::array<platform::KeyEvent, 4> kEvents = {{
      {Key::Control, true},
      {Key::C, true},
      {Key::C, false},
      {Key::Control, false},
  }};
  // send_events reports how many events it injected; anything short of all four is an error with
  // the count, for example "2/4".
  const std::size_t injected = keyboard_.send_events(kEvents);
  if (injected < kEvents.size()) {
    return Error::format("SendInput injected {}/{} events", injected, kEvents.size());
  }
  return ok();
}

FocusInfo TextInsertion::inspect_focused_element() {
  auto element = accessibility_.focused_element(/*with_selection=*/true);
  // A failed query gives the default FocusInfo: every flag false, and control_type and
  // selection_len -1.
  if (!element) return empty_focus_info();

  FocusInfo info;
  info.control_type = element->control_type.value_or(-1);
  info.has_value_pattern = element->has_value_pattern;
  // Writable only when a value pattern exists and its read-only flag is known to be false; an
  // unknown flag counts as not writable.
  info.value_writable = element->has_value_pattern && element->value_read_only.has_value() &&
                        !*element->value_read_only;
  info.editable = is_editable(info.control_type, info.has_value_pattern, info.value_writable,
                              element->takes_text);
  info.has_text_pattern = element->has_text_pattern;
  if (info.has_text_pattern) {
    const auto& selection = element->first_selection;
    // first_selection has two levels: outer none is a failed query (-1), inner none is no range
    // (0). Otherwise " hi " gives length 2 and text "hi", and "  " gives 0 with no text.
    if (!selection) {
      info.selection_len = -1;
    } else if (!selection.value().has_value()) {
      info.selection_len = 0;
    } else {
      const std::string_view trimmed = trim(*selection.value());
      info.selection_len = static_cast<std::int64_t>(char_count(trimmed));
      if (!trimmed.empty()) info.selected_text = std::string(trimmed);
    }
  }
  info.is_edit = info.control_type == platform::kControlTypeEdit;
  return info;
}

std::optional<std::string> TextInsertion::foreground_exe_name() {
  auto path = foreground_.foreground_executable_path();
  if (!path) return std::nullopt;
  // Returns only the last path component, so terminal lists match on the bare executable name.
  return file_name_of(*path);
}

}  // namespace sayloom::paste
