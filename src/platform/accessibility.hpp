// The accessibility tree's view of the element that has the keyboard focus.
//
// Control types and pattern names follow the UI Automation vocabulary the
// program's logic is written in: an implementation maps its own roles and
// interfaces onto them (see its header).
//
// Threads: any thread; a call blocks until the implementation answers, every
// query bounded by a short time-out.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sayloom::platform {

// UI Automation control type ids.
inline constexpr std::int32_t kControlTypeEdit = 50004;
inline constexpr std::int32_t kControlTypeText = 50020;
inline constexpr std::int32_t kControlTypeDocument = 50030;

// What could be read from the focused element; each query fails on its own.
struct FocusedElement {
  // Control type id; none when it cannot be read.
  std::optional<std::int32_t> control_type;
  // The element offers a value pattern (an editable value).
  bool has_value_pattern = false;
  // The value pattern's read-only flag; none without the pattern or when the
  // query fails.
  std::optional<bool> value_read_only;
  // The element offers a text pattern.
  bool has_text_pattern = false;
  // The element is a terminal emulator's screen (AT-SPI role "terminal").
  bool terminal = false;
  // The accessibility service's own word on whether the element takes typed
  // text (not read-only); none where it has no such word or the query
  // fails. UI Automation has none; AT-SPI has the EDITABLE and READ_ONLY
  // states, so a selectable label or a read-only field says false.
  std::optional<bool> takes_text;
  // Text of the first selection range, untrimmed (valid UTF-8); none when the
  // text pattern reports no selection range; an error when a selection query
  // fails. Only filled when asked for and the element has a text pattern.
  Result<std::optional<std::string>> first_selection = std::optional<std::string>{};
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The focused element. An error's outermost message names the failing step
  // (connecting to the accessibility service, or finding the focused
  // element), its cause the reason. `with_selection` asks for the text of the
  // first selection range as well.
  virtual Result<FocusedElement> focused_element(bool with_selection) = 0;
};

}  // namespace sayloom::platform
