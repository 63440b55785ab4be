// The real shell in this process: windows, the page bridge, events, the exit
// request of the last window, navigation rules, the showing of a transparent
// window once its page has drawn. Runs under its own Xvfb.
#include "platform/linux/gtk/gtk_shell.hpp"

#include "log/capture.hpp"
#include "platform/linux/gtk/webkit/webkit_engine.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/linux/posix/posix_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <glib.h>
#include <stdlib.h>

#include <map>
#include <future>
#include <mutex>
#include <thread>

namespace sayloom::platform::gtk {
namespace {

using ::testing::ElementsAre;

// Wraps the script in a minimal UTF-8 HTML document with a title, so test pages differ only in
// their script.
std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><title>t</title></head><body>t<script>" + script +
         "</script></body></html>";
}

// One run of the real event loop with test pages and a test dispatcher.
struct ShellRun {
  // Page contents by asset path; the asset callback serves only these, so any other path yields
  // nothing.
  std::map<std::string, std::string> pages;
  // Test-specific startup, run inside the shell's setup after the safety timeout is armed.
  std::function<Result<void>(App&)> setup;
  // Handles commands other than report and done; returning false leaves a command unhandled, which
  // the page receives as a not-found rejection.
  std::function<bool(App&, Invocation&)> on_invoke;
  std::vector<Plugin> plugins;  // none by default: no lock, no opener
  // Guards reports and run_events, which callbacks on the main loop write while test threads may
  // also be running.
  std::mutex mutex;
  std::vector<std::string> reports;
  std::vector<std::string> run_events;

  void report(std::string text) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(text));
  }

  // Builds and runs the shell once and returns the loop's exit code, or -1 if building failed.
  int run() {
    char runtime_dir[] = "/tmp/gtk-shell-XXXXXX";
    // A fresh directory serves as both runtime directory and home, so each run starts with no
    // leftover state; it is removed after the loop ends.
    std::string dir = ::mkdtemp(runtime_dir);
    fake::FakeEnvironment env{{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}};
    PosixFiles files;
    GtkShellOptions options;
    options.argv = {"sayloom-test"};
    options.env = &env;
    options.files = &files;
    options.web_engine = [] { return Result<WebEngine*>(&webkit::webkit_engine()); };
    options.assets = [this](std::string_view path) -> std::optional<EmbeddedAsset> {
      auto it = pages.find(std::string(path));
      if (it == pages.end()) return std::nullopt;
      // The returned span points into the string held in pages, not into a copy.
      return EmbeddedAsset{"text/html",
                           {reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()}};
    };
    GtkShellBackend backend(options);
    ShellConfig config;
    for (auto p : plugins) config.plugins.push_back({p, {}, true});
    config.setup = [this](App& app) -> Result<void> {
      // A safety net against a hanging test: end the loop after a minute.
      g_timeout_add_seconds(60, +[](gpointer data) -> gboolean {
        static_cast<App*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      }, &app);
      return setup(app);
    };
    config.invoke_handler = [this](App& app, Invocation& inv) {
      // report and done are handled here for every test: report records the page's text, and done
      // answers and then ends the loop with 0.
      if (inv.command == "report") {
        report(inv.args.value("text", ""));
        inv.reply.resolve(nullptr);
        return true;
      }
      if (inv.command == "done") {
        inv.reply.resolve(nullptr);
        app.exit(0);
        return true;
      }
      return on_invoke && on_invoke(app, inv);
    };
    // A failed build is recorded as a test failure, and the loop is not run.
    auto built = backend.build(AppContext{"com.kemro.quiblet.test", "Sayloom", "0.2.29", {"sayloom"}}, config);
    EXPECT_TRUE(built.ok());
    if (!built.ok()) return -1;
    auto app = std::get<std::shared_ptr<App>>(*built);
    // An exit request without a code is logged and prevented; one with a code is logged with it
    // and allowed, so closing the last window alone does not end the run.
    int code = backend.run(*app, [this](App&, RunEvent& e) {
      std::lock_guard lock(mutex);
      if (e.kind() == RunEvent::Kind::ExitRequested) {
        run_events.push_back(e.exit_code() ? "exit requested " + std::to_string(*e.exit_code()) : "exit requested");
        if (!e.exit_code()) e.prevent_exit();
      }
    });
    // Cleanup errors are ignored so they cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return code;
  }
};

// Spec with the given label and page and a fixed title; tests set size and style fields on top of
// it.
WindowSpec spec(std::string label, std::string page_name) {
  WindowSpec s;
  s.label = std::move(label);
  s.page = std::move(page_name);
  s.title = "Sayloom";
  return s;
}

// An event's text as the page must get it: quotes, a backslash, a letter
// outside ASCII, a line separator and a closing script tag.
constexpr const char* kPongText = "say \"hi\" \\ \u00e9\u2028</script>";

// The page drives every step and reports each result in the order of its awaits, ending with done,
// which stops the loop.
TEST(GtkShell, PageBridgeInvokesListensAndRejects) {
  ShellRun r;
  r.pages["bridge.html"] = page(R"JS(
    const report = (t) => sayloom.invoke("report", { text: t });
    (async () => {
      const order = [];
      await Promise.all([
        sayloom.invoke("held").then((v) => order.push("held:" + v)),
        sayloom.invoke("release").then((v) => order.push("release:" + v)),
      ]);
      await report("order " + order.join(","));
      try { await sayloom.invoke("cmd_nope"); } catch (e) { await report("rejected " + JSON.stringify(e)); }
      try { await sayloom.invoke("fail"); } catch (e) { await report("fail " + JSON.stringify(e)); }
      await report("echo " + JSON.stringify(await sayloom.invoke("echo", { b: [1, "x"], a: null })));
      await report("no args " + JSON.stringify(await sayloom.invoke("echo")));
      try { await sayloom.openUrl("file:///etc/passwd"); } catch (e) { await report("open " + e); }
      const ignored = [];
      const off = sayloom.listen("pong", (e) => ignored.push(e));
      off();
      const payload = await new Promise((resolve) => {
        sayloom.listen("pong", (e) => resolve(e.payload));
        sayloom.invoke("emit_pong");
      });
      await report("event " + JSON.stringify(payload) + " unsubscribed saw " + ignored.length);
      await sayloom.invoke("done");
    })();
  )JS");
  // Holds the reply to held so it can be answered later; a reply can be copied and resolved after
  // its handler has returned.
  std::optional<InvokeReply> held;
  std::vector<std::string> native_events;
  r.setup = [&](App& app) -> Result<void> {
    // A native listener on the same event, checking that emit reaches native code as well as the
    // page.
    app.listen("pong", [&](const nlohmann::json& p) { native_events.push_back(p.dump()); });
    auto w = app.build_window(spec("main", "bridge.html"));
    if (!w.ok()) return w.error();
    return ok();
  };
  r.on_invoke = [&](App& app, Invocation& inv) {
    if (inv.command == "held") {
      // Left unanswered here, so the page's Promise.all sees release answered first, giving order
      // release:r,held:h.
      held = inv.reply;  // answered after "release"
    } else if (inv.command == "release") {
      inv.reply.resolve("r");
      // Resolving on a detached thread checks that a reply may be sent from off the main thread.
      std::thread([reply = *held] { reply.resolve("h"); }).detach();  // from another thread
    } else if (inv.command == "fail") {
      // The rejection text reaches the page as the caught value, which is reported as fail "write
      // config".
      inv.reply.reject("write config");
    } else if (inv.command == "echo") {
      // Echoes the arguments back; keys come back sorted, and a call with no arguments receives an
      // empty object.
      inv.reply.resolve(inv.args);
    } else if (inv.command == "emit_pong") {
      inv.reply.resolve(nullptr);
      // Emitted from another thread after the reply, with kPongText checking that its awkward
      // characters reach the page unchanged.
      std::thread([&app] { (void)app.emit("pong", nlohmann::json{{"z", 1}, {"a", kPongText}}); }).detach();
    } else {
      return false;
    }
    return true;
  };
  EXPECT_EQ(r.run(), 0);
  // The unknown command is rejected with a not-found message, a file: URL given to openUrl is
  // refused, and the listener removed with off saw nothing.
  EXPECT_THAT(r.reports, ElementsAre("order release:r,held:h", R"(rejected "command cmd_nope not found")",
                                     R"(fail "write config")", R"(echo {"a":null,"b":[1,"x"]})", "no args {}",
                                     "open url not allowed: file:///etc/passwd",
                                     R"(event {"a":"say \"hi\" \\ )" "\u00e9\u2028" R"(</script>","z":1} unsubscribed saw 0)"));
  EXPECT_THAT(native_events, ElementsAre(R"({"a":"say \"hi\" \\ )" "\u00e9\u2028" R"(</script>","z":1})"));
}

// A worker thread calls window methods and builds and closes windows while the main loop runs;
// setup returns at once so the loop can serve those calls.
TEST(GtkShell, WindowOperationsFromAnotherThread) {
  ShellRun r;
  r.pages["blank.html"] = page("");
  std::vector<std::string> results;
  std::vector<std::string> window_events;
  // Set when the settings window's Destroyed event arrives, so the worker can wait until the close
  // has been carried out.
  std::promise<void> settings_destroyed;
  r.setup = [&](App& app) -> Result<void> {
    app.on_window_event([&](App&, const WindowEvent& e) {
      window_events.push_back((e.kind == WindowEvent::Kind::Created ? "created " : "destroyed ") + e.label);
      if (e.kind == WindowEvent::Kind::Destroyed && e.label == "settings") settings_destroyed.set_value();
    });
    WindowSpec overlay = spec("overlay", "blank.html");
    overlay.width = 360;
    overlay.height = 56;
    overlay.resizable = false;
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    overlay.focused = false;
    // Overlay-style window: fixed at 360x56, no frame, transparent, kept above other windows, left
    // out of the taskbar and not focused.
    if (auto w = app.build_window(overlay); !w.ok()) return w.error();
    std::thread([&app, &results, &settings_destroyed] {
      auto add = [&](std::string s) { results.push_back(std::move(s)); };
      auto w = app.get_window("overlay");
      add(w ? "found" : "missing");
      add(w->is_visible().value() ? "visible" : "hidden");
      auto size = w->outer_size().value();
      add(fmt::format("size {}x{}", size.width, size.height));
      auto monitor = w->current_monitor().value();
      add(monitor ? fmt::format("monitor {}x{} at {},{} scale {}", monitor->size.width, monitor->size.height,
                                monitor->position.x, monitor->position.y, monitor->scale_factor)
                  : "no monitor");
      add(fmt::format("monitors {}", w->available_monitors().value().size()));
      // Only whether the cursor position can be read is recorded, since its value depends on the
      // display.
      add(w->cursor_position().ok() ? "cursor" : "no cursor");
      add(w->set_position({100, 200}).ok() ? "moved" : "not moved");
      add(w->hide().ok() ? "hide" : "hide failed");
      add(w->is_visible().value() ? "visible" : "hidden");
      add(w->show().ok() ? "show" : "show failed");
      add(w->is_visible().value() ? "visible" : "hidden");
      // A second window with a label already in use must fail, with an error naming the label.
      auto taken = app.build_window(spec("overlay", "blank.html"));
      add(taken.ok() ? "built twice" : taken.error().message());
      auto settings = app.build_window(spec("settings", "blank.html"));
      add(settings.ok() ? "settings built" : settings.error().message());
      (void)(*settings)->close();
      // Waiting keeps the worker from checking the settings window before the main thread has
      // destroyed it.
      settings_destroyed.get_future().wait();  // closing completes on the main thread
      // After closing, calls on the old handle fail, which is recorded as settings closed.
      add((*settings)->is_visible().ok() ? "settings still there" : "settings closed");
      add(app.get_window("settings") ? "settings found" : "settings gone");
      (void)w->close();  // the last window: the shell asks to exit without a code
      (void)w->is_visible();
      // This exit request carries code 0, so the run callback lets it end the loop.
      app.exit(0);
    }).detach();
    return ok();
  };
  EXPECT_EQ(r.run(), 0);
  // The monitor line depends on the test display being a single 1920x1080 screen at the origin
  // with scale 1.
  EXPECT_THAT(results, ElementsAre("found", "visible", "size 360x56", "monitor 1920x1080 at 0,0 scale 1",
                                   "monitors 1", "cursor", "moved", "hide", "hidden", "show", "visible",
                                   "a window with label `overlay` already exists", "settings built",
                                   "settings closed", "settings gone"));
  EXPECT_THAT(window_events, ElementsAre("created overlay", "created settings", "destroyed settings",
                                         "destroyed overlay"));
  // First comes the request without a code from closing the last window, which the run prevented,
  // then the one with code 0 from app.exit.
  EXPECT_THAT(r.run_events, ElementsAre("exit requested", "exit requested 0"));
}

// The drawn area of the top-level window titled `title`, as the X server
// sees it: "none" (no such window), "empty" (shaped to nothing) or "whole".
std::string drawn_area(const char* title) {
  // Opens its own connection to the display named by the environment, separate from the shell's,
  // and closes it before returning.
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return "none";
  std::string found = "none";
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are inspected, and the loop stops at the first viewable
  // match.
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && found == "none"; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes{};
      // A window counts only when its name matches and it is mapped and viewable; otherwise the
      // result stays none.
      if (XFetchName(dpy, children[i], &name) && name != nullptr && std::string(name) == title &&
          XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state == IsViewable) {
        int rectangles = 0;
        int ordering = 0;
        // Zero rectangles in the bounding shape means the window is shaped to nothing; any
        // rectangle counts as whole.
        XRectangle* shape = XShapeGetRectangles(dpy, children[i], ShapeBounding, &rectangles, &ordering);
        found = rectangles == 0 ? "empty" : "whole";
        if (shape != nullptr) XFree(shape);
      }
      // Xlib allocates the name, the rectangles and the child list, and each is freed with XFree.
      if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(dpy);
  return found;
}

// A transparent window is on the screen only once its page has drawn: while
// the page is still busy loading (its script holds the web process for a
// while), the window is mapped with nothing of it shown; then all of it.
TEST(GtkShell, TransparentWindowIsShownOnceItsPageHasDrawn) {
  ShellRun r;
  // The script spins for 1.5 seconds, which keeps the page from drawing for that long.
  r.pages["busy.html"] = page("const end = Date.now() + 1500; while (Date.now() < end) {}");
  std::vector<std::string> seen;
  r.setup = [&](App& app) -> Result<void> {
    WindowSpec overlay = spec("overlay", "busy.html");
    // A unique title lets drawn_area find this window among the root's children.
    overlay.title = "shown once drawn";
    overlay.width = 300;
    overlay.height = 56;
    overlay.resizable = false;
    overlay.decorations = false;
    overlay.transparent = true;
    if (auto w = app.build_window(overlay); !w.ok()) return w.error();
    std::thread([&app, &seen] {
      // Each state once, in the order they come; a minute at most.
      for (int i = 0; i < 6000; ++i) {
        std::string now = drawn_area("shown once drawn");
        // Appends only on a change of state, so a sequence like empty, empty, whole is kept as
        // empty, whole.
        if (seen.empty() || seen.back() != now) seen.push_back(now);
        if (now == "whole") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Ends the loop whether or not whole was seen; a missing state then shows up in the
      // expectation below.
      app.exit(0);
    }).detach();
    return ok();
  };
  EXPECT_EQ(r.run(), 0);
  // "none" first when the window is not mapped yet at the first look.
  if (!seen.empty() && seen.front() == "none") seen.erase(seen.begin());
  // Only this order passes: a window shown whole before its page drew, or one never shown whole,
  // fails here.
  EXPECT_THAT(seen, ElementsAre("empty", "whole"));
}

TEST(GtkShell, NavigationAwayFromOurPagesIsRefused) {
  ShellRun r;
  // The page tries a popup, a file: load and a web address in one load, and the sessionStorage
  // guard keeps a reload from trying again.
  r.pages["nav.html"] = page(R"JS(
    if (!sessionStorage.getItem("tried")) {
      sessionStorage.setItem("tried", "1");
      sayloom.invoke("report", { text: "start" }).then(() => {
        window.open("https://example.invalid/popup");
        location.href = "file:///etc/hostname";
        setTimeout(() => { location.href = "https://example.invalid/page"; }, 50);
        setTimeout(() => sayloom.invoke("check"), 300);
      });
    }
  )JS");
  // Captures log records for the whole run, so the shell's refusal message can be found
  // afterwards.
  log::CaptureForTest capture;
  r.setup = [&](App& app) -> Result<void> {
    auto w = app.build_window(spec("main", "nav.html"));
    if (!w.ok()) return w.error();
    return ok();
  };
  r.on_invoke = [&](App& app, Invocation& inv) {
    // Only check is handled; its arrival means the original page is still loaded, so the loop ends
    // with 0.
    if (inv.command != "check") return false;
    inv.reply.resolve(nullptr);
    app.exit(0);
    return true;
  };
  // "check" came from our page, still loaded: nothing replaced it. (The
  // file: load and the script-opened window are already stopped by WebKit
  // itself; the web address reaches the shell's policy.)
  EXPECT_EQ(r.run(), 0);
  EXPECT_THAT(r.reports, ElementsAre("start"));
  // The shell logs each refused navigation with its address, and the test looks for that text in
  // the captured log.
  EXPECT_TRUE(capture.contains("navigation to https://example.invalid/page refused"));
}

// Fetching an asset path missing from pages must fail as a network error rather than return a
// response with some status, so the only report is not found.
TEST(GtkShell, UnknownPagesAreNotServed) {
  ShellRun r;
  r.pages["probe.html"] = page(R"JS(
    fetch("sayloom-ui://localhost/missing.html").then(
      (res) => sayloom.invoke("report", { text: "fetched " + res.status }),
      () => sayloom.invoke("report", { text: "not found" })).then(() => sayloom.invoke("done"));
  )JS");
  r.setup = [&](App& app) -> Result<void> {
    auto w = app.build_window(spec("main", "probe.html"));
    if (!w.ok()) return w.error();
    return ok();
  };
  EXPECT_EQ(r.run(), 0);
  EXPECT_THAT(r.reports, ElementsAre("not found"));
}

}  // namespace
}  // namespace sayloom::platform::gtk
