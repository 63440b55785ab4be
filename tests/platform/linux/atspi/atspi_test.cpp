// The AT-SPI layer without any desktop: role mapping, and what a probe gives
// when accessibility is not available.
#include "log/capture.hpp"
#include "paste/text_insertion.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"
#include "platform/linux/atspi/a11y_switch.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/atspi/role_map.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>
#include <stdlib.h>

#include <filesystem>

namespace sayloom::platform::atspi {
namespace {

// Sets bit s of a 64-bit mask for each state, so {1, 3} gives 0b1010; only states below 64 fit.
StateSet states_of(std::initializer_list<int> states) {
  std::uint64_t bits = 0;
  for (int s : states) bits |= std::uint64_t{1} << s;
  return StateSet(bits);
}

// TEXT without MULTI_LINE maps like ENTRY and with it like the document roles; ATSPI_ROLE_UNKNOWN
// and the unknown value 9999 both get the default 50025.
TEST(RoleMap, ControlTypes) {
  struct Case {
    std::uint32_t role;
    StateSet states;
    std::int32_t type;
  };
  const std::vector<Case> cases = {
      {ATSPI_ROLE_ENTRY, {}, 50004},
      {ATSPI_ROLE_PASSWORD_TEXT, {}, 50004},
      {ATSPI_ROLE_TEXT, states_of({ATSPI_STATE_SINGLE_LINE}), 50004},
      {ATSPI_ROLE_TEXT, {}, 50004},
      {ATSPI_ROLE_TEXT, states_of({ATSPI_STATE_MULTI_LINE}), 50030},
      {ATSPI_ROLE_LABEL, {}, 50020},
      {ATSPI_ROLE_STATIC, {}, 50020},
      {ATSPI_ROLE_DOCUMENT_FRAME, {}, 50030},
      {ATSPI_ROLE_DOCUMENT_WEB, {}, 50030},
      {ATSPI_ROLE_DOCUMENT_TEXT, {}, 50030},
      {ATSPI_ROLE_TERMINAL, {}, 50030},
      {ATSPI_ROLE_PUSH_BUTTON, {}, 50000},
      {ATSPI_ROLE_CHECK_BOX, {}, 50002},
      {ATSPI_ROLE_COMBO_BOX, {}, 50003},
      {ATSPI_ROLE_LINK, {}, 50005},
      {ATSPI_ROLE_LIST_ITEM, {}, 50007},
      {ATSPI_ROLE_MENU_ITEM, {}, 50011},
      {ATSPI_ROLE_SPIN_BUTTON, {}, 50016},
      {ATSPI_ROLE_PAGE_TAB, {}, 50019},
      {ATSPI_ROLE_TREE_ITEM, {}, 50024},
      {ATSPI_ROLE_FRAME, {}, 50032},
      {ATSPI_ROLE_PANEL, {}, 50033},
      {ATSPI_ROLE_SECTION, {}, 50026},
      {ATSPI_ROLE_TABLE, {}, 50036},
      {ATSPI_ROLE_UNKNOWN, {}, 50025},
      {9999, {}, 50025},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_type_for_role(c.role, c.states), c.type) << "role " << c.role;
  }
}

// Writable needs EDITABLE set and READ_ONLY clear; an empty set counts as read-only.
TEST(RoleMap, ValueIsWritableOnlyWhenEditableAndNotReadOnly) {
  EXPECT_TRUE(value_read_only(states_of({})));
  EXPECT_TRUE(value_read_only(states_of({ATSPI_STATE_READ_ONLY})));
  EXPECT_TRUE(value_read_only(states_of({ATSPI_STATE_EDITABLE, ATSPI_STATE_READ_ONLY})));
  EXPECT_FALSE(value_read_only(states_of({ATSPI_STATE_EDITABLE})));
}

TEST(RoleMap, StateWordsCombine) {
  // READ_ONLY lives in the second word.
  const StateSet s =
      StateSet::from_words(1u << ATSPI_STATE_FOCUSED, 1u << (ATSPI_STATE_READ_ONLY - 32));
  EXPECT_TRUE(s.has(ATSPI_STATE_FOCUSED));
  EXPECT_TRUE(s.has(ATSPI_STATE_READ_ONLY));
  EXPECT_FALSE(s.has(ATSPI_STATE_EDITABLE));
  EXPECT_FALSE(s.has(64));
}

// No session bus and no accessibility bus address: the probe reports the
// connect step, inspect gives the empty FocusInfo, and no bus is started.
class NoAccessibility : public ::testing::Test {
 protected:
  // With both bus addresses unset and XDG_RUNTIME_DIR pointing at a fresh empty directory, no bus
  // can be found; mkdtemp fills in the XXXXXX in place through dir.data().
  void SetUp() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("AT_SPI_BUS_ADDRESS");
    std::string dir = (std::filesystem::temp_directory_path() / "sayloom-noa11y-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

TEST_F(NoAccessibility, FocusedElementNamesTheConnectStep) {
  AtspiAccessibility accessibility;
  auto element = accessibility.focused_element(true);
  ASSERT_FALSE(element.ok());
  // The chain runs from the outer step to its cause.
  EXPECT_THAT(element.error().chain(),
              ::testing::ElementsAre("connect AT-SPI bus", "no session bus"));
}

TEST_F(NoAccessibility, TheSwitchNamesItsStepAndStartsNoBus) {
  DBusAccessibilitySwitch control;
  auto on = control.is_enabled();
  ASSERT_FALSE(on.ok());
  EXPECT_THAT(on.error().chain(), ::testing::ElementsAre("read the accessibility switch", "no session bus"));
  auto set = control.set_enabled(true);
  ASSERT_FALSE(set.ok());
  EXPECT_THAT(set.error().chain(), ::testing::ElementsAre("set the accessibility switch", "no session bus"));
}

// Without accessibility the failed probe appears as a logged line, Ctrl+V is still sent to the
// fake desktop's foreground process, and inspect gives empty_focus_info.
TEST_F(NoAccessibility, PasteWarnsAndGoesAheadInspectGivesEmpty) {
  AtspiAccessibility accessibility;
  fake::FakeDesktop desk;
  paste::TextInsertion paste{desk.clipboard, desk.keyboard, desk.foreground, accessibility};
  log::CaptureForTest capture;

  auto result = paste.paste_text("x");

  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->clipboard_only);
  EXPECT_TRUE(capture.contains("connect AT-SPI bus: no session bus"));
  EXPECT_TRUE(capture.contains("paste: Ctrl+V dispatched (proc=\"gedit\", uia_editable=true)"));
  EXPECT_EQ(paste.inspect_focused_element(), paste::empty_focus_info());
}

}  // namespace
}  // namespace sayloom::platform::atspi
