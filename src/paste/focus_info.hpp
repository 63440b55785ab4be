// What the program learns about the focused UI element, and the rule that
// says whether it takes typed text.
//
// Threads: plain values and pure functions, any thread, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sayloom::paste {

struct FocusInfo {
  // First selection range's text, trimmed of Unicode white space; none when
  // there is no text pattern, no range, a failed query or nothing left.
  std::optional<std::string> selected_text;
  // Characters (scalar values) of the trimmed selection; 0 for no range or a
  // blank selection; -1 when it cannot be determined.
  std::int64_t selection_len = -1;
  // Control type id; -1 when it cannot be read.
  std::int32_t control_type = -1;
  bool is_edit = false;
  bool has_value_pattern = false;
  bool value_writable = false;
  bool has_text_pattern = false;
  bool editable = false;

  friend bool operator==(const FocusInfo&, const FocusInfo&) = default;
};

// The empty FocusInfo: nothing could be learnt.
inline FocusInfo empty_focus_info() { return FocusInfo{}; }

// The editable rule: an Edit control always; a Document or Text control when
// its value is writable or it has no value pattern at all; anything else only
// with a writable value. Where the accessibility service itself says the
// element takes no typed text (`takes_text` false: a selectable label, a
// read-only field), it is not editable whatever its type.
bool is_editable(std::int32_t control_type, bool has_value_pattern, bool value_writable,
                 std::optional<bool> takes_text = std::nullopt);

// Debug form for logs and test messages.
std::string debug_form(const FocusInfo& info);

}  // namespace sayloom::paste
