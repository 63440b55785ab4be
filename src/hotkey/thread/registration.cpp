/*
 * Applies hotkey text to the platform hotkey manager for the dictation and selection bindings,
 * with the caller's `current` holding the binding believed to be live. Each function parses the
 * text, refuses keys the program sends itself, skips the manager when the parsed id equals the
 * current one, then unregisters the old binding and registers the new one. When registration
 * fails, the previous binding is registered again, so `current` is left as the restored binding,
 * or empty when that also fails.
 */
#include "hotkey/thread/registration.hpp"

#include "core/debug.hpp"
#include "hotkey/sent_keys.hpp"
#include "log/log.hpp"

namespace sayloom::hotkey {
namespace {

Result<void> refuse_sent_keys(const ParsedHotkey& wanted) {
  if (std::optional<std::string_view> sent = key_the_program_sends(wanted)) {
    return Error::format("{} is a key that Sayloom sends itself", *sent);
  }
  return ok();
}

}  // namespace

Result<void> register_dictation_hotkey(platform::HotkeyManager& manager,
                                       std::optional<ParsedHotkey>& current, std::string_view text) {
  // A failed plain parse is not reported here; parse_dictation_hotkey below parses the same text
  // and returns its own error.
  if (Result<ParsedHotkey> plain = parse_hotkey(text); plain) {  // before hold_key changes
    if (Result<void> allowed = refuse_sent_keys(*plain); !allowed) {
      return Error::format("register: {}", allowed.error());
    }
  }
  Result<ParsedHotkey> parsed = parse_dictation_hotkey(text);
  if (!parsed) return std::move(parsed).error();
  const ParsedHotkey wanted = *parsed;

  // An equal id means this binding is already registered, so the manager is not touched and the
  // unregister/register cycle is avoided.
  if (current && current->id == wanted.id) {
    log::info(log::kHotkey, "hotkey {} already active — skipping re-register", dbg(text));
    return ok();
  }

  // Kept apart from `current`, which is reset before registering, so the old binding can still be
  // restored if the new one fails.
  std::optional<ParsedHotkey> previous = current;
  if (previous) {
    (void)manager.unregister_hotkey(*previous);  // a vanished registration is no obstacle
    // Reset before registering, so that if both registration and restore fail, `current` is empty
    // and matches the absence of any live binding.
    current.reset();
  }

  Result<void> registered = manager.register_hotkey(wanted);
  if (registered) {
    current = wanted;
    log::info(log::kHotkey, "hotkey {} registered (id={})", dbg(text), wanted.id);
    return ok();
  }
  const Error e1 = std::move(registered).error();

  if (previous) {
    if (Result<void> restored = manager.register_hotkey(*previous); restored) {
      current = previous;
      // parse_dictation_hotkey already set hold_key for the refused text, so it is put back to the
      // restored binding's key.
      hold_key.store(push_to_talk_key(previous->key), std::memory_order_relaxed);
      log::warn(log::kHotkey, "register {} failed ({}); restored previous binding", dbg(text), e1);
    } else {
      log::error(log::kHotkey, "register {} failed ({}); restore also failed ({}) — no hotkey active",
                 dbg(text), e1, restored.error());
    }
  }
  // An error is returned even when the restore succeeded, since the requested binding did not take
  // effect.
  return Error::format("register: {}", e1);
}

Result<void> register_selection_hotkey(platform::HotkeyManager& manager,
                                       std::optional<ParsedHotkey>& current, std::string_view text) {
  Result<ParsedHotkey> parsed = parse_hotkey(text);
  if (!parsed) return std::move(parsed).error();
  const ParsedHotkey wanted = *parsed;
  if (Result<void> allowed = refuse_sent_keys(wanted); !allowed) {
    return Error::format("register selection: {}", allowed.error());
  }

  // Same id: nothing to change, and unlike the dictation path no log line is written.
  if (current && current->id == wanted.id) return ok();

  std::optional<ParsedHotkey> previous = current;
  if (previous) {
    (void)manager.unregister_hotkey(*previous);
    current.reset();
  }

  Result<void> registered = manager.register_hotkey(wanted);
  if (registered) {
    current = wanted;
    log::info(log::kHotkey, "selection hotkey {} registered (id={})", dbg(text), wanted.id);
    return ok();
  }
  const Error e1 = std::move(registered).error();

  if (previous) {
    // No hold_key reset here; this path parses with parse_hotkey rather than
    // parse_dictation_hotkey.
    if (Result<void> restored = manager.register_hotkey(*previous); restored) {
      current = previous;
      log::warn(log::kHotkey, "register selection {} failed ({}); restored previous binding", dbg(text), e1);
    } else {
      log::error(log::kHotkey,
                 "register selection {} failed ({}); restore also failed ({}) — no selection hotkey active",
                 dbg(text), e1, restored.error());
    }
  }
  return Error::format("register selection: {}", e1);
}

}  // namespace sayloom::hotkey
