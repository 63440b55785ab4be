// Text insertion on a real X11 desktop: Xvfb, a private session bus with
// AT-SPI, and a GTK program with a focused text entry.
#include "log/capture.hpp"
#include "paste/text_insertion.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/x11/child_process.hpp"
#include "platform/x11/desktop_session.hpp"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fstream>
#include <future>
#include <thread>

namespace sayloom::testing {
namespace {

using namespace std::chrono_literals;

class X11TextInsertion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new DesktopSession(/*with_session_bus=*/true); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  const std::filesystem::path& dir() const { return session_->temp_dir(); }

  // Polls read_clipboard_text until it gives `expected` (bounded).
  std::optional<std::string> wait_for_clipboard(const std::string& expected) {
    std::optional<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      seen = paste.read_clipboard_text();
      if (seen == expected) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
  }

  static std::string xclip_output() {
    auto r = run_command({"xclip", "-o", "-selection", "clipboard"}, 20s);
    return r.status == 0 ? r.output : "<xclip failed>";
  }

  static inline DesktopSession* session_ = nullptr;

  platform::x11::X11Clipboard clipboard;
  platform::x11::X11Keyboard keyboard{{.held_key_wait = 10s}};
  platform::x11::X11Foreground foreground;
  platform::atspi::AtspiAccessibility accessibility;
  paste::TextInsertion paste{clipboard, keyboard, foreground, accessibility};
};

TEST_F(X11TextInsertion, PasteTypesTheTextIntoTheFocusedEntry) {
  auto helper = EntryHelper::start(dir());
  log::CaptureForTest capture;

  auto result = paste.paste_text("héllo 👋");

  ASSERT_TRUE(result.ok()) << result.error().long_form();
  EXPECT_FALSE(result->clipboard_only);
  EXPECT_EQ(helper.wait_for_text("héllo 👋", 10s), "héllo 👋");
  EXPECT_TRUE(capture.contains("paste insert: 7 chars"));
  EXPECT_TRUE(capture.contains(
      "paste: Ctrl+V dispatched (proc=\"sayloom-entry-helper\", uia_editable=true)"))
      << ::testing::PrintToString(capture.messages());
}

TEST_F(X11TextInsertion, ForegroundExeNameNamesTheFocusedProgram) {
  auto helper = EntryHelper::start(dir());
  EXPECT_EQ(paste.foreground_exe_name(), std::optional<std::string>("sayloom-entry-helper"));
  // The class of the window holding the focus (here a child of the
  // top-level window, which declares the class): no terminal.
  const auto window_class = foreground.foreground_window_class();
  ASSERT_TRUE(window_class.has_value());
  EXPECT_EQ(window_class->instance, "sayloom-entry-helper");
  EXPECT_EQ(window_class->class_name, "Sayloom-entry-helper");
  EXPECT_EQ(paste.terminal_in_front(), std::nullopt);
}

TEST_F(X11TextInsertion, SendCtrlCCopiesTheSelection) {
  auto helper = EntryHelper::start(dir(), "copy me ✓", /*select_all=*/true);
  paste.clear_clipboard();
  EXPECT_EQ(paste.read_clipboard_text(), std::nullopt);

  ASSERT_TRUE(paste.send_ctrl_c().ok());

  EXPECT_EQ(wait_for_clipboard("copy me ✓"), std::optional<std::string>("copy me ✓"));
  EXPECT_EQ(xclip_output(), "copy me ✓");
}

TEST_F(X11TextInsertion, InspectReportsTheEntryAsEditableWithItsSelection) {
  auto helper = EntryHelper::start(dir(), "  some selected text ", /*select_all=*/true);

  // The helper registers with the accessibility registry on its own time:
  // ask until the focused entry is known (bounded).
  paste::FocusInfo info = paste.inspect_focused_element();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (info.control_type == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    info = paste.inspect_focused_element();
  }

  EXPECT_EQ(info.control_type, 50004) << debug_form(info);
  EXPECT_TRUE(info.is_edit);
  EXPECT_TRUE(info.editable);
  EXPECT_TRUE(info.has_value_pattern);
  EXPECT_TRUE(info.value_writable);
  EXPECT_TRUE(info.has_text_pattern);
  EXPECT_EQ(info.selected_text, std::optional<std::string>("some selected text"));
  EXPECT_EQ(info.selection_len, 18);
}

TEST_F(X11TextInsertion, ClipboardKeepsServingAfterTheWriterReturned) {
  ASSERT_TRUE(paste.write_clipboard_text("served later ✓").ok());
  // Other programs read it while this one is busy elsewhere.
  EXPECT_EQ(xclip_output(), "served later ✓");
  EXPECT_EQ(xclip_output(), "served later ✓");
  auto targets = run_command({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 20s);
  EXPECT_NE(targets.output.find("UTF8_STRING"), std::string::npos) << targets.output;
  EXPECT_NE(targets.output.find("text/plain;charset=utf-8"), std::string::npos) << targets.output;
  auto plain = run_command(
      {"xclip", "-o", "-selection", "clipboard", "-t", "text/plain;charset=utf-8"}, 20s);
  EXPECT_EQ(plain.output, "served later ✓");
  EXPECT_EQ(paste.read_clipboard_text(), std::optional<std::string>("served later ✓"));
}

TEST_F(X11TextInsertion, PrimaryIsServedAndReadApartFromTheClipboard) {
  ASSERT_TRUE(paste.write_clipboard_text("on the clipboard").ok());
  ASSERT_TRUE(clipboard.write_primary_text("in primary ✓").ok());
  // What xterm's Shift+Insert asks for.
  auto primary = run_command({"xclip", "-o", "-selection", "primary"}, 20s);
  EXPECT_EQ(primary.output, "in primary ✓");
  EXPECT_EQ(xclip_output(), "on the clipboard");
  EXPECT_EQ(paste.read_primary_text(), std::optional<std::string>("in primary ✓"));

  // A selection made in another program (a terminal's) is read from PRIMARY;
  // the clipboard keeps its text.
  const auto file = dir() / "selected.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << "selected elsewhere";
  }
  auto selector = ChildProcess::start({"xclip", "-quiet", "-selection", "primary", "-i", file.string()});
  std::optional<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    seen = paste.read_primary_text();
    if (seen == "selected elsewhere") break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(seen, std::optional<std::string>("selected elsewhere"));
  EXPECT_EQ(paste.read_clipboard_text(), std::optional<std::string>("on the clipboard"));
}

// A paste into xterm and its kin waits until the terminal has taken the
// PRIMARY text before giving the user's back: each new text counts as not
// taken until a program asks for it, and giving PRIMARY up leaves no owner.
TEST_F(X11TextInsertion, PrimaryCountsAsTakenOnlyOnceAProgramAskedForThatText) {
  ASSERT_TRUE(clipboard.write_primary_text("first").ok());
  EXPECT_FALSE(clipboard.wait_primary_taken(300ms)) << "nobody asked yet";
  auto waiting = std::async(std::launch::async, [&] { return clipboard.wait_primary_taken(20s); });
  EXPECT_EQ(run_command({"xclip", "-o", "-selection", "primary"}, 20s).output, "first");
  EXPECT_TRUE(waiting.get());

  ASSERT_TRUE(clipboard.write_primary_text("second").ok());
  EXPECT_FALSE(clipboard.wait_primary_taken(300ms)) << "the first text's taking counted for the second";

  clipboard.clear_primary();
  EXPECT_FALSE(clipboard.wait_primary_taken(20s));
  EXPECT_NE(run_command({"xclip", "-o", "-selection", "primary"}, 20s).status, std::optional<int>(0));
}

// The selection capture reads PRIMARY over a terminal only while the window
// in front holds it: not while this process (or any other) does.
TEST_F(X11TextInsertion, ForegroundOwnsPrimaryOnlyForItsOwnSelection) {
  auto helper = EntryHelper::start(dir(), "select me", /*select_all=*/true);
  EXPECT_TRUE(foreground.foreground_owns_primary()) << "a GTK entry's selection is its PRIMARY";
  ASSERT_TRUE(clipboard.write_primary_text("this process's text").ok());
  EXPECT_FALSE(foreground.foreground_owns_primary());
  clipboard.clear_primary();
  EXPECT_FALSE(foreground.foreground_owns_primary()) << "nobody holds PRIMARY";
}

// A program in front that is not on the accessibility bus (xterm has no
// accessibility support at all; Firefox without the desktop's switch): the
// error names it, instead of saying that no window is active.
TEST_F(X11TextInsertion, TheFocusProbeNamesTheProgramThatIsNotOnTheBus) {
  auto helper = EntryHelper::start(dir(), "not in front");  // a GTK program on the bus, behind
  auto term = ChildProcess::start({"xterm", "-T", "probe xterm", "-e", "sleep", "60"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (run_command({"xdotool", "search", "--name", "probe xterm", "windowfocus", "--sync"}, 20s).status !=
             std::optional<int>(0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(paste.foreground_exe_name(), std::optional<std::string>("xterm"));
  platform::atspi::AtspiAccessibility probe(
      {.foreground_executable = [this] { return foreground.foreground_executable_path(); }});

  auto element = probe.focused_element(/*with_selection=*/false);

  ASSERT_FALSE(element.ok());
  EXPECT_EQ(element.error().chain(),
            (std::vector<std::string>{"find focused accessible",
                                      "the active window's application (xterm) is not on the accessibility bus"}));
  term.stop();
}

std::string big_text() {
  std::string text;
  const std::string piece = "0123456789 héllo wörld 👋 ";
  while (text.size() < (1u << 20)) text += piece;
  return text;
}

TEST_F(X11TextInsertion, OneMebibyteTextRoundTripsBothWays) {
  const std::string text = big_text();
  // Served by this program in INCR chunks.
  ASSERT_TRUE(paste.write_clipboard_text(text).ok());
  auto served = run_command({"xclip", "-o", "-selection", "clipboard"}, 30s);
  EXPECT_EQ(served.output.size(), text.size());
  EXPECT_TRUE(served.output == text);

  // Read from another program in INCR chunks.
  const auto file = dir() / "big.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << text << "tail";
  }
  auto xclip = ChildProcess::start(
      {"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", file.string()});
  auto read = wait_for_clipboard(text + "tail");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), text.size() + 4);
  EXPECT_TRUE(*read == text + "tail");
}

TEST_F(X11TextInsertion, ClearMakesReadsGiveNoneUntilAnotherProgramCopies) {
  const auto file = dir() / "small.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << "from xclip";
  }
  auto first =
      ChildProcess::start({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()});
  ASSERT_EQ(wait_for_clipboard("from xclip"), std::optional<std::string>("from xclip"));

  paste.clear_clipboard();

  EXPECT_EQ(paste.read_clipboard_text(), std::nullopt);
  auto other = run_command({"xclip", "-o", "-selection", "clipboard"}, 20s);
  EXPECT_EQ(other.output, "");

  auto second =
      ChildProcess::start({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()});
  EXPECT_EQ(wait_for_clipboard("from xclip"), std::optional<std::string>("from xclip"));
}

TEST_F(X11TextInsertion, ReadGivesNoneWhenTheOwnerNeverAnswers) {
  // A client that owns the clipboard but never reads its events.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  platform::x11::X11Clipboard quick{
      {.answer_timeout = 200ms, .chunk_timeout = 200ms, .read_timeout = 1s}};

  EXPECT_EQ(quick.read_text(), std::nullopt);

  // A write takes the selection over and serves it.
  ASSERT_TRUE(quick.write_text("mine").ok());
  EXPECT_EQ(xclip_output(), "mine");
  XCloseDisplay(silent);
}

TEST_F(X11TextInsertion, KeysReachTheEntryWhileAGrabbedHotkeyIsHeld) {
  auto helper = EntryHelper::start(dir());
  // A hotkey client grabs F9; holding F9 turns that into an active grab of
  // the whole keyboard.
  Display* grabber = XOpenDisplay(nullptr);
  ASSERT_NE(grabber, nullptr);
  const KeyCode f9 = XKeysymToKeycode(grabber, XK_F9);
  XGrabKey(grabber, f9, AnyModifier, DefaultRootWindow(grabber), True, GrabModeAsync,
           GrabModeAsync);
  XSync(grabber, False);
  Display* presser = XOpenDisplay(nullptr);
  ASSERT_NE(presser, nullptr);
  XTestFakeKeyEvent(presser, f9, True, CurrentTime);
  XSync(presser, False);

  auto pasting = std::async(std::launch::async, [&] { return paste.paste_text("grab-proof"); });
  // The paste waits for the hotkey key to go up.
  EXPECT_EQ(pasting.wait_for(300ms), std::future_status::timeout);
  XTestFakeKeyEvent(presser, f9, False, CurrentTime);
  XSync(presser, False);

  auto result = pasting.get();
  ASSERT_TRUE(result.ok()) << result.error().long_form();
  EXPECT_EQ(helper.wait_for_text("grab-proof", 10s), "grab-proof");
  XCloseDisplay(presser);
  XCloseDisplay(grabber);
}

TEST_F(X11TextInsertion, CtrlVWorksWhenTheLayoutHasNoV) {
  auto helper = EntryHelper::start(dir());
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // Take "v" off its key.
  const KeyCode v = XKeysymToKeycode(dpy, XK_v);
  ASSERT_NE(v, 0);
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(dpy, v, 2, none, 1);
  XSync(dpy, False);

  auto result = paste.paste_text("no v key");

  ASSERT_TRUE(result.ok()) << result.error().long_form();
  EXPECT_EQ(helper.wait_for_text("no v key", 10s), "no v key");
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace sayloom::testing
