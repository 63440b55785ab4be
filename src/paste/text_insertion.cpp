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
  log::info(log::kPaste, "paste insert: {} chars", char_count(text));

  if (auto written = write_clipboard_text(text); !written) {
    return std::move(written).error().context("write clipboard");
  }

  const std::string name = foreground_exe_name().value_or(std::string());
  if (is_own_executable(name)) {
    log::info(log::kPaste, "paste: foreground is self \u2014 clipboard only");
    return PasteResult{.clipboard_only = true};
  }

  const bool uia_editable = probe_focus_editable();

  if (auto sent = send_ctrl_v(); !sent) {
    return std::move(sent).error().context("Ctrl+V");
  }

  log::info(log::kPaste, "paste: Ctrl+V dispatched (proc={}, uia_editable={})", dbg(name),
            uia_editable);
  return PasteResult{.clipboard_only = false};
}

// Whether the focused element looks editable. Only logged: the paste goes
// ahead either way, and an unreadable focus counts as editable.
bool TextInsertion::probe_focus_editable() {
  auto element = accessibility_.focused_element(/*with_selection=*/false);
  if (!element) {
    log::warn(log::kPaste, "{}", chain_line(element.error()));
    return true;
  }
  switch (element->control_type.value_or(-1)) {
    case platform::kControlTypeEdit:
    case platform::kControlTypeText:
    case platform::kControlTypeDocument:
      return true;
    default:
      return element->has_value_pattern;
  }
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

Result<void> TextInsertion::write_clipboard_text(std::string_view text) {
  return clipboard_.write_text(text);
}

std::optional<std::string> TextInsertion::read_clipboard_text() { return clipboard_.read_text(); }

void TextInsertion::clear_clipboard() { clipboard_.clear(); }

Result<void> TextInsertion::send_ctrl_c() {
  using platform::Key;
  static constexpr std::array<platform::KeyEvent, 4> kEvents = {{
      {Key::Control, true},
      {Key::C, true},
      {Key::C, false},
      {Key::Control, false},
  }};
  const std::size_t injected = keyboard_.send_events(kEvents);
  if (injected < kEvents.size()) {
    return Error::format("SendInput injected {}/{} events", injected, kEvents.size());
  }
  return ok();
}

FocusInfo TextInsertion::inspect_focused_element() {
  auto element = accessibility_.focused_element(/*with_selection=*/true);
  if (!element) return empty_focus_info();

  FocusInfo info;
  info.control_type = element->control_type.value_or(-1);
  info.has_value_pattern = element->has_value_pattern;
  info.value_writable = element->has_value_pattern && element->value_read_only.has_value() &&
                        !*element->value_read_only;
  info.editable = is_editable(info.control_type, info.has_value_pattern, info.value_writable,
                              element->takes_text);
  info.has_text_pattern = element->has_text_pattern;
  if (info.has_text_pattern) {
    const auto& selection = element->first_selection;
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
  return file_name_of(*path);
}

}  // namespace sayloom::paste
