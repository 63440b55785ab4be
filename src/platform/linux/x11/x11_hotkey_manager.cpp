/*
 * Registers global hotkeys as passive key grabs on the root window and turns the grabbed key
 * events into Pressed and Released events. Each Grab keeps its key name, keycodes, X modifier mask
 * and NumLock mask. grab() applies it once for each keycode under each lock-modifier combination,
 * and records the keycodes in grabbed_keys(). pump() must be called to read the connection's
 * events. It feeds key presses and releases to the matching grab and, after a keyboard-mapping
 * change, re-resolves every grab through follow_mapping. next_event then hands out the queued
 * events in order.
 */
#include "platform/linux/x11/x11_hotkey_manager.hpp"

#include "log/log.hpp"
#include "platform/linux/x11/grabbed_keys.hpp"
#include "platform/linux/x11/x_error_trap.hpp"
#include "platform/linux/x11/x_key_map.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace sayloom::platform::x11 {
namespace {

// Only these four modifiers decide which hotkey a key event belongs to; lock and other modifiers
// in the state are masked off.
constexpr unsigned int kHotkeyModifiers = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

// The lock modifiers a grab is made under: every combination of CapsLock
// and NumLock, or only those with NumLock on.
std::vector<unsigned int> lock_combinations(unsigned int num_lock, bool num_lock_only) {
  // X matches a grab's modifiers exactly, so each lock state needs its own grab; when num_lock is
  // 0, the four entries repeat two values.
  if (num_lock_only) return {num_lock, num_lock | LockMask};
  return {0, LockMask, num_lock, num_lock | LockMask};
}

// For example, {38, 52} gives "38,52" and an empty list gives "none".
std::string keycode_list(const std::vector<unsigned char>& keycodes) {
  std::string out;
  for (unsigned char code : keycodes) out += (out.empty() ? "" : ",") + std::to_string(code);
  return out.empty() ? "none" : out;
}

unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & hotkey::kModControl) mask |= ControlMask;
  if (modifiers & hotkey::kModAlt) mask |= Mod1Mask;
  if (modifiers & hotkey::kModShift) mask |= ShiftMask;
  if (modifiers & hotkey::kModSuper) mask |= Mod4Mask;
  return mask;
}

}  // namespace

Result<std::unique_ptr<X11HotkeyManager>> X11HotkeyManager::create() {
  Result<DisplayPtr> display = open_display();
  if (!display) return std::move(display).error();
  Display* dpy = display->get();
  Bool supported = False;
  // Asks the server to send a held key's repeats as presses without releases.
  XkbSetDetectableAutoRepeat(dpy, True, &supported);  // without it pump() drops the repeats
  // The major and minor versions are passed in as the versions wanted and may be overwritten with
  // the server's.
  int opcode = 0, event_base = -1, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(dpy, &opcode, &event_base, &error_base, &major, &minor)) {
    constexpr unsigned int kMapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(dpy, XkbUseCoreKbd, kMapEvents, kMapEvents);
  } else {
    // -1 makes pump() skip the Xkb event check.
    event_base = -1;  // core MappingNotify alone tells of changes
  }
  return std::unique_ptr<X11HotkeyManager>(new X11HotkeyManager(std::move(*display), event_base));
}

HotkeyManagerFactory X11HotkeyManager::factory() {
  return []() -> Result<std::unique_ptr<HotkeyManager>> {
    auto created = create();
    if (!created) return std::move(created).error();
    return std::unique_ptr<HotkeyManager>(std::move(*created));
  };
}

X11HotkeyManager::X11HotkeyManager(DisplayPtr display, int xkb_event_base)
    : display_(std::move(display)),
      root_(DefaultRootWindow(display_.get())),
      xkb_event_base_(xkb_event_base),
      num_lock_(num_lock_mask(display_.get())) {}

// Every grab is undone and uncounted. XSync sends the ungrabs to the server before the connection
// is closed with display_.
X11HotkeyManager::~X11HotkeyManager() {
  for (const auto& [id, g] : grabs_) grab(g, false);
  XSync(display_.get(), False);
}

void X11HotkeyManager::grab(const Grab& g, bool on) {
  // The keycodes are counted before the X requests, and also uncounted when a grab fails, because
  // grab_checked undoes it through this same method.
  grabbed_keys().count(g.keycodes, on);
  const std::vector<unsigned int> combinations = lock_combinations(g.num_lock, g.num_lock_only);
  for (unsigned char keycode : g.keycodes) {
    for (unsigned int locks : combinations) {
      if (on) {
        XGrabKey(display_.get(), keycode, g.modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
      } else {
        XUngrabKey(display_.get(), keycode, g.modifiers | locks, root_);
      }
    }
  }
}

Result<void> X11HotkeyManager::grab_checked(const Grab& g) {
  Display* dpy = display_.get();
  (void)sync_and_take_error(dpy);  // nothing older may be taken for ours
  grab(g, true);
  if (std::optional<XErrorInfo> failed = sync_and_take_error(dpy)) {
    grab(g, false);  // only our own grabs go; another client's stay its own
    (void)sync_and_take_error(dpy);
    // BadAccess is the server's answer when another client already grabs that key and modifier
    // combination.
    if (failed->error_code == BadAccess) return Error("hotkey already registered by another program");
    return Error::format("XGrabKey: {}", describe(dpy, *failed));
  }
  return ok();
}

Result<void> X11HotkeyManager::register_hotkey(const hotkey::ParsedHotkey& hotkey) {
  if (grabs_.contains(hotkey.id)) return Error("hotkey already registered");
  // A key index outside kKeyNames gets the name "?", which is then expected to fail the lookup
  // below.
  const std::string_view name = hotkey.key < hotkey::kKeyNames.size() ? hotkey::kKeyNames[hotkey.key] : "?";
  if (!virtual_key_of(name) && !key_position_of(name)) return Error::format("no key code for {}", name);

  Display* dpy = display_.get();
  Grab g;
  g.key_name = name;
  g.keycodes = hotkey_keycodes(dpy, name);
  g.modifiers = x_modifiers(hotkey.modifiers);
  g.num_lock_only = needs_num_lock(name);
  g.num_lock = num_lock_;
  if (g.keycodes.empty()) return Error::format("the keyboard has no {} key", name);
  // Two hotkeys clash when they share any keycode and have equal modifiers, even when their key
  // names differ.
  for (const auto& [id, other] : grabs_) {
    const bool shared_key = std::any_of(g.keycodes.begin(), g.keycodes.end(), [&](unsigned char code) {
      return std::find(other.keycodes.begin(), other.keycodes.end(), code) != other.keycodes.end();
    });
    if (shared_key && other.modifiers == g.modifiers) return Error("hotkey already registered");
  }

  if (Result<void> grabbed = grab_checked(g); !grabbed) return grabbed;
  grabs_.emplace(hotkey.id, std::move(g));
  return ok();
}

Result<void> X11HotkeyManager::unregister_hotkey(const hotkey::ParsedHotkey& hotkey) {
  auto it = grabs_.find(hotkey.id);
  if (it == grabs_.end()) return Error("hotkey not registered");
  // The grab is taken out of the map before ungrabbing, so the id counts as unregistered even if
  // XUngrabKey reports an error.
  Grab g = std::move(it->second);
  grabs_.erase(it);
  Display* dpy = display_.get();
  grab(g, false);
  if (std::optional<XErrorInfo> failed = sync_and_take_error(dpy)) {
    return Error::format("XUngrabKey: {}", describe(dpy, *failed));
  }
  return ok();
}

void X11HotkeyManager::follow_mapping() {
  Display* dpy = display_.get();
  // The NumLock mask is read again because a mapping change can move NumLock to another modifier,
  // and every grab depends on it.
  num_lock_ = num_lock_mask(dpy);
  for (auto& [id, g] : grabs_) {
    std::vector<unsigned char> keycodes = hotkey_keycodes(dpy, g.key_name);
    if (keycodes == g.keycodes && g.num_lock == num_lock_) continue;
    // The old keycodes are ungrabbed and uncounted before the new ones are set; any error from
    // that is discarded.
    grab(g, false);
    (void)sync_and_take_error(dpy);
    g.keycodes = std::move(keycodes);
    g.num_lock = num_lock_;
    if (g.keycodes.empty()) {
      log::warn(log::kHotkey, "hotkey id={}: the keyboard no longer has a {} key", id, g.key_name);
    } else if (Result<void> grabbed = grab_checked(g); !grabbed) {
      log::warn(log::kHotkey, "hotkey id={} lost with the keyboard change: {}", id, grabbed.error());
      // With no keycodes, key_pressed never matches this grab, and a later ungrab touches nothing.
      g.keycodes.clear();  // inactive until the next change
    } else {
      log::info(log::kHotkey, "hotkey id={} follows the keyboard change (keycodes {})", id, keycode_list(g.keycodes));
    }
  }
}

void X11HotkeyManager::key_pressed(unsigned char keycode, unsigned int state) {
  // For example, Ctrl+Shift with CapsLock on gives ControlMask | ShiftMask, which matches a
  // Ctrl+Shift grab under any lock state.
  const unsigned int modifiers = state & kHotkeyModifiers;
  for (auto& [id, g] : grabs_) {
    if (g.modifiers != modifiers) continue;
    // A grab that needs NumLock takes the key only while NumLock is on.
    if (g.num_lock_only && (state & g.num_lock) == 0) continue;  // the keypad's End, Down ...
    if (std::find(g.keycodes.begin(), g.keycodes.end(), keycode) == g.keycodes.end()) continue;
    // Further presses while the key is held, such as auto-repeats, queue no event.
    if (!g.down) {
      g.down = true;
      // The keycode is kept so that only the release of the same physical key ends the hotkey.
      g.down_keycode = keycode;
      events_.push_back({id, HotkeyEvent::State::Pressed});
    }
    // Only the first matching grab takes the press.
    return;
  }
}

// A release is matched by keycode alone, because the modifiers may already be up by then.
void X11HotkeyManager::key_released(unsigned char keycode) {
  for (auto& [id, g] : grabs_) {
    if (g.down && g.down_keycode == keycode) {
      g.down = false;
      events_.push_back({id, HotkeyEvent::State::Released});
    }
  }
}

void X11HotkeyManager::pump() {
  Display* dpy = display_.get();
  bool mapping_changed = false;
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    // Every Xkb event arrives under the one base event type, and its kind is in xkb_type.
    if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
      const int xkb_type = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
      if (xkb_type == XkbNewKeyboardNotify || xkb_type == XkbMapNotify) mapping_changed = true;
      continue;
    }
    switch (event.type) {
      case KeyPress:
        key_pressed(static_cast<unsigned char>(event.xkey.keycode), event.xkey.state);
        break;
      case KeyRelease: {
        // Without detectable auto-repeat a held key repeats as release +
        // press with the same time: not a release at all.
        if (XEventsQueued(dpy, QueuedAfterReading) > 0) {
          XEvent next;
          XPeekEvent(dpy, &next);
          if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
            // The paired press is consumed too, so a held key gives neither a release nor a second
            // press.
            XNextEvent(dpy, &next);
            break;
          }
        }
        key_released(static_cast<unsigned char>(event.xkey.keycode));
        break;
      }
      case MappingNotify:
        // Xlib's cached keycode-to-keysym table is updated before follow_mapping asks for keycodes
        // again.
        XRefreshKeyboardMapping(&event.xmapping);
        mapping_changed = true;
        break;
      default:
        break;
    }
  }
  // Several mapping events in one pump lead to a single re-grab after the queue is empty.
  if (mapping_changed) follow_mapping();
  (void)take_error(dpy);  // errors of nothing we asked for
}

// Events come out in the order pump() queued them; none once the queue is empty.
std::optional<HotkeyEvent> X11HotkeyManager::next_event() {
  if (events_.empty()) return std::nullopt;
  HotkeyEvent event = events_.front();
  events_.pop_front();
  return event;
}

}  // namespace sayloom::platform::x11
