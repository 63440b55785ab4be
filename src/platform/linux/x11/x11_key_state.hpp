// Whether a key is down on X11: XQueryKeymap on a connection of its own,
// keys found through the shared key map (polled_keycodes in x_key_map.hpp):
// letters, digits and F1-F24 at their key positions, as the hotkeys grab
// them, whatever the layout; a modifier code (VK_CONTROL, VK_MENU, VK_SHIFT,
// VK_LWIN, VK_RWIN) counts either of its keys. Key state is read from the
// server as it is, also while another client grabs the keyboard.
// hotkey_key_down asks the same for every key that the hotkey manager
// grabs (grabbed_keys.hpp).
//
// The connection is opened on first use (a failed open answers false and is
// tried again on the next query); the keycodes of each code are looked up
// once and kept until the keyboard mapping changes (the connection selects
// the mapping events and reads them at each query).
//
// Threads: any thread. One mutex serialises the queries over the one
// connection; each query is one XQueryKeymap round trip (plus one keyboard
// mapping round trip the first time a code is asked).
#pragma once

#include "platform/key_state.hpp"
#include "platform/linux/x11/x_display.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace sayloom::platform::x11 {

class X11KeyState final : public KeyState {
 public:
  bool is_down(std::uint16_t vk) override;
  bool hotkey_key_down() override;

 private:
  std::mutex mutex_;
  DisplayPtr display_;
  std::map<std::uint16_t, std::vector<unsigned char>> keycodes_;

  // Requires mutex_. The connection, opened on first use and read up to
  // date with the keyboard mapping; null when it cannot be opened.
  _XDisplay* connection();
};

}  // namespace sayloom::platform::x11
