// The platform facilities that command bodies and set-up steps use besides
// the application handle. Owned by the composition root (src/app/main.cpp)
// for the life of the process; later subsystems add their facility here as
// one more reference.
//
// Threads: the referenced facilities are safe to use from any thread.
#pragma once

#include "platform/accessibility_switch.hpp"
#include "platform/credentials.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/key_state.hpp"
#include "platform/window_focus.hpp"

namespace sayloom::paste {
class TextInsertion;
}

namespace sayloom::paste {
class TextInsertion;
}

namespace sayloom::lib {

struct Services {
  platform::Environment& env;
  platform::Files& files;
  // account (sign-in): the credential store of the sign-in token; set-up
  // registers it with the application (none: every token operation fails).
  platform::Credentials* credentials = nullptr;
  // dictation and selection: text insertion into the focused application,
  // key state and window focus of the desktop; set-up registers them with
  // the application (none: every paste fails, the selection features do
  // nothing).
  paste::TextInsertion* text_insertion = nullptr;
  platform::KeyState* key_state = nullptr;
  platform::WindowFocus* window_focus = nullptr;
  // selection watcher: the desktop's accessibility switch, kept on while the
  // watcher is on (none: left alone).
  platform::AccessibilitySwitch* accessibility_switch = nullptr;
};

}  // namespace sayloom::lib
