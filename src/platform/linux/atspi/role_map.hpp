// AT-SPI roles and states in the UI Automation vocabulary of the program's
// focus logic.
//
// Control types: entries, password fields and single-line text are Edit
// (50004); static labels are Text (50020); document frames, multi-line text
// and terminals are Document (50030); every other role gets the UI
// Automation control type of the same kind (Button 50000, List 50008, ...),
// Custom (50025) when there is none.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <cstdint>

namespace sayloom::platform::atspi {

// AT-SPI state bits (AtspiStateType numbers) as one 64-bit set.
class StateSet {
 public:
  StateSet() = default;
  explicit StateSet(std::uint64_t bits) : bits_(bits) {}
  static StateSet from_words(std::uint32_t low, std::uint32_t high) {
    return StateSet(static_cast<std::uint64_t>(high) << 32 | low);
  }
  bool has(int state) const { return state >= 0 && state < 64 && (bits_ >> state & 1U) != 0; }
  std::uint64_t bits() const { return bits_; }

 private:
  std::uint64_t bits_ = 0;
};

// The control type id for an AT-SPI role (an AtspiRole number).
std::int32_t control_type_for_role(std::uint32_t role, const StateSet& states);

// True for the role of a terminal emulator's screen.
bool is_terminal_role(std::uint32_t role);

// The value pattern's read-only flag: not editable, or marked read-only.
bool value_read_only(const StateSet& states);

}  // namespace sayloom::platform::atspi
