/*
 * Holds the rule that decides whether the focused element takes typed text, and the log form of
 * FocusInfo; both are pure functions.
 */
#include "paste/focus_info.hpp"

#include "core/debug.hpp"
#include "platform/accessibility.hpp"

#include <fmt/format.h>

namespace sayloom::paste {

bool is_editable(std::int32_t control_type, bool has_value_pattern, bool value_writable,
                 std::optional<bool> takes_text) {
  // Only an explicit false vetoes; nullopt leaves the decision to the control type.
  if (takes_text == false) return false;
  switch (control_type) {
    case platform::kControlTypeEdit:
      return true;
    case platform::kControlTypeDocument:
    case platform::kControlTypeText:
      // A Document or Text control without a value pattern counts as editable, but one whose value
      // pattern is read-only does not.
      return value_writable || !has_value_pattern;
    default:
      return value_writable;
  }
}

std::string debug_form(const FocusInfo& info) {
  return fmt::format(
      "FocusInfo {{ selected_text: {}, selection_len: {}, control_type: {}, is_edit: {}, "
      "has_value_pattern: {}, value_writable: {}, has_text_pattern: {}, editable: {} }}",
      dbg(info.selected_text), info.selection_len, info.control_type, info.is_edit,
      info.has_value_pattern, info.value_writable, info.has_text_pattern, info.editable);
}

}  // namespace sayloom::paste
