// Dictation and the selection hotkey into terminal emulators, as a user
// meets them: the `sayloom` program runs on a desktop with a window manager
// (with_display.sh --openbox --keyring --a11y), its microphone speaks, the
// backend is the scripted test backend, and each terminal runs a line reader that
// traps SIGINT:
//   trap 'echo SIGINT >> trap' INT; echo <sentence>; read -r line; ...
// In a terminal Ctrl+V is the literal-next key (nothing is pasted, the next
// key is swallowed) and Ctrl+C interrupts the reader; the program must paste
// with the terminal's own keys and read a terminal's selection from PRIMARY.
// The reader ends when the test presses Return, as the user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret/secret_credentials.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace sayloom::testing::dictation;
using namespace std::chrono_literals;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kSentence = "the quick brown fox jumps";
constexpr const char* kPolished = "Polished sentence.";
// How long the reader's answer may take once Return was pressed.
constexpr std::chrono::seconds kReaderPatience{30};

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A keyboard layout ("us", "ru", "us,ru") with group `group` (0-based) locked.
void set_layout(const std::string& layout, int group, const fs::path& dir) {
  ASSERT_EQ(run({"setxkbmap", "-layout", layout}, dir / "setxkbmap.out"), 0) << read_whole_file(dir / "setxkbmap.out");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XkbLockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(dpy, False);
  XkbStateRec state{};
  XkbGetState(dpy, XkbUseCoreKbd, &state);
  XCloseDisplay(dpy);
  ASSERT_EQ(state.group, group);
}

// The page scripts: the onboarding page drives the dictation (CommandTrigger);
// the heads-up page polishes when the test raises "sayloom-test-polish".
std::string page_script() {
  return std::string(kCommandPageScript) + R"JS(
  if (location.pathname === "/selection-hud.html") {
    const H = window.__sayloomTest;
    sayloom.listen("sayloom-test-polish", async () => {
      try {
        H.report("polish " + JSON.stringify(await sayloom.invoke("cmd_polish_selection", {})));
      } catch (e) {
        H.report("polish failed " + JSON.stringify(e));
      }
    });
    H.report("loaded");
  }
)JS";
}

// A terminal emulator running the line reader.
struct Terminal {
  const char* name;
  std::vector<std::string> command;  // up to the program to run
  const char* paste_line;            // what the log says was sent
};

const Terminal kXterm{"xterm", {"xterm", "-T", "reader xterm", "-e"},
                      "paste: Shift+Insert dispatched to a terminal (proc=\"xterm\", class=\"XTerm\")"};
const Terminal kUrxvt{"urxvt", {"urxvt", "-title", "reader urxvt", "-e"},
                      "paste: Shift+Insert dispatched to a terminal (proc=\"urxvt\", class=\"URxvt\")"};
const Terminal kXfce{"xfce4-terminal",
                     {"xfce4-terminal", "--disable-server", "--title", "reader xfce4-terminal", "-x"},
                     "paste: Ctrl+Shift+V dispatched to a terminal (proc=\"xfce4-terminal\", "
                     "class=\"Xfce4-terminal\")"};
const Terminal kSt{"st", {"st", "-t", "reader st", "-e"},
                   "paste: Shift+Insert dispatched to a terminal (proc=\"st\", class=\"st-256color\")"};
// Class and instance renamed: only the executable tells it is xterm.
const Terminal kScratchXterm{"scratch", {"xterm", "-class", "Scratch", "-name", "scratch", "-T", "reader scratch", "-e"},
                             "paste: Shift+Insert dispatched to a terminal (proc=\"xterm\", class=\"Scratch\")"};
const Terminal kKitty{"kitty", {"kitty", "--title", "reader kitty", "-o", "enable_audio_bell=no"},
                      "paste: Ctrl+Shift+V dispatched to a terminal (proc=\"kitty\", class=\"kitty\")"};

class TerminalDesktop : public ::testing::Test {
 protected:
  Sandbox box{"terminals"};
  TestBackend backend;
  std::unique_ptr<SpeechMicrophone> mic;
  pid_t program = -1;
  std::vector<pid_t> terminals;

  void TearDown() override {
    if (program > 0) sayloom::testing::app::stop(program);
    for (pid_t pid : terminals) sayloom::testing::app::stop(pid);
    set_layout("us", 0, box.root());
  }

  void start_program(bool with_microphone, bool auto_popup = false) {
    sayloom::platform::linux_secret::SecretServiceCredentials keyring;
    ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", kToken).ok());
    if (with_microphone) {
      mic = std::make_unique<SpeechMicrophone>(box.root() / "pulse");
      ASSERT_TRUE(mic->has_speech()) << read_whole_file(box.root() / "pulse" / "espeak.log");
      ASSERT_TRUE(mic->wait_ready()) << read_whole_file(box.root() / "pulse" / "daemon.log");
      ::setenv("PULSE_SERVER", mic->server().c_str(), 1);
    }
    backend.script("POST", "/api/v1/transcribe",
                   Reply::json(200, std::string(R"({"text":")") + kSpoken + R"(","words_used":5,"words_limit":1000})"));
    std::ofstream(box.settings_dir() / "config.json")
        << R"({"backend_url":")" << backend.url()
        << R"(","language":"en","hotkey":"Control+Space","preset":"balanced","remove_fillers":true,)"
           R"("launch_at_login":false,"has_completed_onboarding":false,"send_diagnostics":false,)"
           R"("selection_auto_popup":)"
        << (auto_popup ? "true" : "false") << "}";
    box.page_script(page_script());
    ::mkfifo((box.root() / "control.fifo").c_str(), 0600);
    ::setenv("TMPDIR", box.tmp().c_str(), 1);
    program = box.start();
    ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready"); }, kPatience)) << box.log_text();
  }

  fs::path file(const Terminal& t, const char* what) const { return box.root() / (std::string(t.name) + "." + what); }
  std::string title(const Terminal& t) const { return std::string("reader ") + t.name; }

  // Starts the terminal with the line reader and waits until it is in front.
  void open(const Terminal& t) {
    const std::string reader = "trap 'echo SIGINT >> " + file(t, "trap").string() + "' INT; echo '" + kSentence +
                               "'; touch " + file(t, "ready").string() + "; read -r line; printf '%s\\n' \"$line\" > " +
                               file(t, "tmp").string() + "; mv " + file(t, "tmp").string() + " " +
                               file(t, "out").string();
    std::vector<std::string> args = t.command;
    args.insert(args.end(), {"bash", "-c", reader});
    const pid_t pid = spawn(args, file(t, "log"));
    ASSERT_GT(pid, 0);
    terminals.push_back(pid);
    ASSERT_TRUE(eventually([&] { return fs::exists(file(t, "ready")); }, kPatience)) << read_whole_file(file(t, "log"));
    // A window that opens while another one has just been typed into may be
    // left behind it (focus-stealing prevention): the user clicks it then.
    if (!eventually([&] { return sayloom::testing::x11::window_is_active(title(t)); }, 5s)) {
      run({"xdotool", "search", "--name", title(t), "windowactivate", "--sync"}, box.root() / "activate.out");
    }
    ASSERT_TRUE(eventually([&] { return sayloom::testing::x11::window_is_active(title(t)); }, kPatience));
  }

  // Presses Return in the terminal; the reader's line, or none.
  std::optional<std::string> answer(const Terminal& t) {
    EXPECT_TRUE(sayloom::testing::x11::window_is_active(title(t)));
    EXPECT_EQ(run({"xdotool", "key", "Return"}, box.root() / "xdotool.out"), 0);
    if (!eventually([&] { return fs::exists(file(t, "out")); }, kReaderPatience)) return std::nullopt;
    return read_whole_file(file(t, "out"));
  }

  // Triple-clicks at (x, y) of the terminal's window: its line is selected,
  // and so in PRIMARY.
  void select_line(const Terminal& t, int x, int y) {
    ASSERT_EQ(run({"xdotool", "search", "--name", title(t)}, box.root() / "window"), 0);
    std::string window = read_whole_file(box.root() / "window");
    window.resize(window.find('\n'));
    ASSERT_EQ(run({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click",
                   "--repeat", "3", "--delay", "100", "1"},
                  box.root() / "click.out"),
              0)
        << read_whole_file(box.root() / "click.out");
    ASSERT_TRUE(eventually(
        [&] {
          return primary().find(kSentence) != std::string::npos;
        },
        kPatience));
  }

  bool interrupted(const Terminal& t) const { return fs::exists(file(t, "trap")); }

  // The PRIMARY selection's text as another program reads it.
  std::string primary() {
    run({"xclip", "-o", "-selection", "primary"}, box.root() / "primary");
    return read_whole_file(box.root() / "primary");
  }

  void send_control(const std::string& line) const {
    std::ofstream(box.root() / "control.fifo") << line << "\n";
  }
};

TEST_F(TerminalDesktop, ADictationReachesTheReaderInEachTerminalAndNoSignal) {
  struct Case {
    const Terminal& terminal;
    std::string layout;
    int group;
    // The user's selection on the terminal's first line before the
    // dictation: a terminal that pastes PRIMARY must find it there after.
    bool selected;
  };
  // Also under layouts without Latin letters in the group in use: the paste
  // keys must still reach the terminal, on the first paste after the change.
  const Case cases[] = {{kXterm, "us", 0, true},        {kUrxvt, "ru", 0, true},  {kXfce, "us,ru", 1, false},
                        {kSt, "us", 0, true},           {kScratchXterm, "us", 0, false},
                        {kKitty, "ru", 0, false}};
  ASSERT_NO_FATAL_FAILURE(start_program(/*with_microphone=*/true));
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kCleaned + R"("})"));
  CommandTrigger trigger(box);

  std::size_t dictations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal.name);
    ASSERT_NO_FATAL_FAILURE(set_layout(c.layout, c.group, box.root()));
    ASSERT_NO_FATAL_FAILURE(open(c.terminal));
    if (c.selected) {
      ASSERT_NO_FATAL_FAILURE(select_line(c.terminal, 20, 6));
    }

    ASSERT_TRUE(trigger.start_dictation()) << box.log_text();
    mic->speak();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(trigger.stop_dictation()) << box.log_text();
    ++dictations;
    ASSERT_TRUE(eventually([&] { return count(box.log_text(), "page-test onboarding: paste-done {") >= dictations; },
                           kPatience))
        << box.log_text();

    EXPECT_EQ(answer(c.terminal), std::optional<std::string>(std::string(kCleaned) + "\n")) << box.log_text();
    EXPECT_FALSE(interrupted(c.terminal)) << "the reader got SIGINT";
    EXPECT_THAT(box.log_text(), HasSubstr(c.terminal.paste_line));
    if (c.selected) {
      EXPECT_THAT(primary(), StartsWith(kSentence)) << "the dictation took the user's PRIMARY";
    }
    // The reader has ended and its terminal closes: the window manager hands
    // the focus on before the next terminal opens, not after.
    EXPECT_TRUE(eventually([&] { return run({"xdotool", "search", "--name", title(c.terminal)}, box.root() / "gone") != 0; },
                           kPatience));
  }
  EXPECT_EQ(count(box.log_text(), "page-test onboarding: paste-done {\"outcome\":\"pasted\""), std::size(cases));
  EXPECT_THAT(box.log_text(), Not(HasSubstr("Ctrl+V dispatched")));
  EXPECT_THAT(box.log_text(), Not(HasSubstr("SendInput injected")));
}

// A clean-up reply holding ESC (with the end of a bracketed paste after it),
// Ctrl+C, Ctrl+D, BEL, a C1 control and a trailing line feed: a GTK entry
// and the line readers in st and xterm get the words and none of those; the
// terminals' readers are not interrupted and run their line only when the
// user presses Return.
TEST_F(TerminalDesktop, ControlCharactersInAReplyReachNeitherAnEntryNorATerminal) {
  const std::string reply = "Hello\\u001b[201~ from\\u0003 the\\u0004 desktop\\u0007 test.\\u009b\\n";
  const std::string words = "Hello[201~ from the desktop test.";
  ASSERT_NO_FATAL_FAILURE(start_program(/*with_microphone=*/true));
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":")" + reply + R"("})"));
  CommandTrigger trigger(box);
  std::size_t dictations = 0;
  const auto dictate = [&] {
    ASSERT_TRUE(trigger.start_dictation()) << box.log_text();
    mic->speak();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(trigger.stop_dictation()) << box.log_text();
    ++dictations;
    ASSERT_TRUE(eventually([&] { return count(box.log_text(), "page-test onboarding: paste-done {") >= dictations; },
                           kPatience))
        << box.log_text();
  };

  {
    SCOPED_TRACE("GTK entry");
    const fs::path report = box.root() / "entry.txt";
    const pid_t entry = spawn({sayloom::testing::built_file(SAYLOOM_ENTRY_HELPER_IN_BUILD), "--report",
                               report.string()},
                              box.root() / "entry.out");
    ASSERT_GT(entry, 0);
    terminals.push_back(entry);
    ASSERT_TRUE(eventually([&] { return read_whole_file(box.root() / "entry.out").find("ready") != std::string::npos; },
                           kPatience));
    ASSERT_TRUE(eventually(entry_window_is_active, kPatience));
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(eventually([&] { return read_whole_file(report).find("test.") != std::string::npos; }, kPatience))
        << read_whole_file(report);
    // A text field keeps the line break.
    EXPECT_EQ(read_whole_file(report), words + "\n");
    sayloom::testing::app::stop(entry);
    terminals.pop_back();
  }

  for (const Terminal* t : {&kSt, &kXterm}) {
    SCOPED_TRACE(t->name);
    ASSERT_NO_FATAL_FAILURE(open(*t));
    ASSERT_NO_FATAL_FAILURE(dictate());
    // The user types on after the dictation: a line break at its end would
    // have run the line without them.
    ASSERT_EQ(run({"xdotool", "type", "--delay", "50", " ok"}, box.root() / "xdotool.out"), 0);
    EXPECT_EQ(answer(*t), std::optional<std::string>(words + " ok\n")) << box.log_text();
    EXPECT_FALSE(interrupted(*t)) << "the reader got SIGINT";
    EXPECT_THAT(box.log_text(), HasSubstr(t->paste_line));
    EXPECT_TRUE(eventually([&] { return run({"xdotool", "search", "--name", title(*t)}, box.root() / "gone") != 0; },
                           kPatience));
  }
  EXPECT_EQ(count(box.log_text(), "paste: 5 control characters dropped from the text"), 3u) << box.log_text();
  EXPECT_EQ(count(box.log_text(), "paste: the trailing line break is not sent to a terminal"), 2u);
}

// Nothing selected in the terminal in front: PRIMARY holds another
// window's selection (here the test's), which is not offered.
class NothingSelected : public TerminalDesktop, public ::testing::WithParamInterface<const Terminal*> {};

TEST_P(NothingSelected, TheSelectionHotkeyOffersNothing) {
  const Terminal& t = *GetParam();
  ASSERT_NO_FATAL_FAILURE(start_program(/*with_microphone=*/false));
  ASSERT_TRUE(eventually([&] { return box.log_has("selection hotkey \"Control+Alt+P\" registered"); }, kPatience))
      << box.log_text();
  ASSERT_NO_FATAL_FAILURE(open(t));
  sayloom::platform::x11::X11Clipboard elsewhere;
  ASSERT_TRUE(elsewhere.write_primary_text("selected in another window").ok());

  ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", "ctrl+alt+p"}, box.root() / "xdotool.out"), 0);
  ASSERT_TRUE(eventually([&] { return box.log_has("selection capture: saved="); }, kPatience)) << box.log_text();
  EXPECT_TRUE(box.log_has("selection capture produced no text \u2014 skipping")) << box.log_text();
  std::this_thread::sleep_for(1s);  // what a heads-up window would need to load
  EXPECT_FALSE(box.log_has("page-test selection-hud: loaded")) << box.log_text();
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_FALSE(interrupted(t)) << "the reader got SIGINT";
}

INSTANTIATE_TEST_SUITE_P(Terminals, NothingSelected, ::testing::Values(&kXterm, &kUrxvt),
                         [](const auto& param_info) { return std::string(param_info.param->name); });

TEST_F(TerminalDesktop, TheSelectionHotkeyOverATerminalSelectionPolishesAtTheCursor) {
  ASSERT_NO_FATAL_FAILURE(start_program(/*with_microphone=*/false));
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kPolished + "\"}"));
  ASSERT_TRUE(eventually([&] { return box.log_has("selection hotkey \"Control+Alt+P\" registered"); }, kPatience))
      << box.log_text();
  ASSERT_NO_FATAL_FAILURE(open(kXterm));

  // The sentence on the terminal's first line, selected with a triple click.
  ASSERT_NO_FATAL_FAILURE(select_line(kXterm, 20, 6));

  // The hotkey, as the user presses it over the selection.
  ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", "ctrl+alt+p"}, box.root() / "xdotool.out"), 0);
  ASSERT_TRUE(eventually([&] { return box.log_has("selection capture: saved="); }, kPatience)) << box.log_text();
  std::this_thread::sleep_for(500ms);  // what a signal would need to show in the trap file
  EXPECT_FALSE(interrupted(kXterm)) << "the capture sent the terminal Ctrl+C";
  ASSERT_THAT(box.log_text(), HasSubstr("captured=Some(25)B"));
  EXPECT_THAT(box.log_text(), HasSubstr("selection capture: terminal in front (class=\"XTerm\")"));
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test selection-hud: loaded"); }, kPatience)) << box.log_text();

  // Polish from the heads-up window: the result goes in at the cursor.
  send_control("emit sayloom-test-polish");
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test selection-hud: polish null"); }, kPatience))
      << box.log_text();
  ASSERT_TRUE(eventually([&] { return box.log_has(kXterm.paste_line); }, kPatience)) << box.log_text();
  EXPECT_THAT(box.log_text(), HasSubstr("selection polish: the result went in at the terminal's cursor"));
  ASSERT_EQ(backend.request_count(), 1u);
  EXPECT_EQ((*backend.requests()[0].json)["transcript"], kSentence);

  EXPECT_EQ(answer(kXterm), std::optional<std::string>(std::string(kPolished) + "\n")) << box.log_text();
  EXPECT_FALSE(interrupted(kXterm)) << "the reader got SIGINT";
}

// A VTE terminal exposes its screen to the accessibility bus: a selection
// there is offered by the watcher on its own, and the polish pastes at the
// cursor with Ctrl+Shift+V.
// The accessibility tree calls a VTE terminal's screen not editable (it is
// output, not a text field), so the watcher never offers the heads-up window
// over its selection, and nothing is sent to the terminal; the selection
// hotkey still polishes it (above).
TEST_F(TerminalDesktop, TheWatcherDoesNotOfferOverAVteSelection) {
  ASSERT_NO_FATAL_FAILURE(start_program(/*with_microphone=*/false, /*auto_popup=*/true));
  ASSERT_NO_FATAL_FAILURE(open(kXfce));
  // Below the menu bar: the first line of the screen.
  ASSERT_NO_FATAL_FAILURE(select_line(kXfce, 40, 36));

  ASSERT_TRUE(eventually([&] { return box.log_has("selection-watch: proc=xfce4-terminal ct=50030"); }, kPatience))
      << box.log_text();
  // Polls go on after the first one; none of them offers anything.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_THAT(box.log_text(), HasSubstr("editable=false"));
  EXPECT_FALSE(box.log_has("page-test selection-hud: loaded")) << box.log_text();
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_FALSE(interrupted(kXfce)) << "the reader got SIGINT";
}

}  // namespace
