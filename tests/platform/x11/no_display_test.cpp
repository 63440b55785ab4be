// The X11 layer without a display server: every call fails cleanly (errors
// naming the step, none, 0 events) instead of crashing or hanging.
#include "paste/text_insertion.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

namespace sayloom::platform::x11 {
namespace {

using ::testing::ElementsAre;

class NoDisplay : public ::testing::Test {
 protected:
  // With DISPLAY unset, XOpenDisplay(nullptr) has no display name, which is why the expected
  // errors quote an empty name.
  void SetUp() override { unsetenv("DISPLAY"); }
};

TEST_F(NoDisplay, ClipboardFailsWithTheDisplayStep) {
  X11Clipboard clipboard;
  auto written = clipboard.write_text("x");
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error().chain(), ElementsAre("XOpenDisplay", "cannot open display \"\""));
  EXPECT_EQ(clipboard.read_text(), std::nullopt);
  // Returns nothing to check; the test only needs it to come back without crashing.
  clipboard.clear();  // swallowed
  auto primary = clipboard.write_primary_text("x");
  ASSERT_FALSE(primary.ok());
  EXPECT_THAT(primary.error().chain(), ElementsAre("XOpenDisplay", "cannot open display \"\""));
  EXPECT_EQ(clipboard.read_primary_text(), std::nullopt);
}

TEST_F(NoDisplay, PasteReportsWriteClipboardAndSendsNoKey) {
  X11Clipboard clipboard;
  fake::FakeDesktop desk;
  // Only the clipboard is the real X11 one; the keyboard, foreground and accessibility come from
  // the fake desktop, so any key sent would show in its journal.
  paste::TextInsertion paste{clipboard, desk.keyboard, desk.foreground, desk.accessibility};
  auto result = paste.paste_text("abc");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().chain(),
              ElementsAre("write clipboard", "XOpenDisplay", "cannot open display \"\""));
  // The failure at the clipboard step ends the paste before any key event is sent.
  EXPECT_TRUE(desk.journal().empty());
}

TEST_F(NoDisplay, KeyboardAndForegroundGiveNothing) {
  X11Keyboard keyboard;
  auto injection = keyboard.open_injection();
  ASSERT_FALSE(injection.ok());
  EXPECT_EQ(injection.error().message(), "cannot open display \"\"");
  const KeyEvent events[] = {{Key::Control, true}, {Key::Control, false}};
  // send_events returns how many events went out: 0 of the 2.
  EXPECT_EQ(keyboard.send_events(events), 0u);

  X11Foreground foreground;
  EXPECT_EQ(foreground.foreground_executable_path(), std::nullopt);
  EXPECT_EQ(foreground.foreground_window_class(), std::nullopt);
}

TEST(ExecutableOfProcess, ReadsProcExe) {
  auto self = executable_of_process(getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->ends_with("/test_platform_x11_unit")) << *self;
  // Pid 0 and negative pids give no path.
  EXPECT_EQ(executable_of_process(0), std::nullopt);
  EXPECT_EQ(executable_of_process(-5), std::nullopt);
}

}  // namespace
}  // namespace sayloom::platform::x11
