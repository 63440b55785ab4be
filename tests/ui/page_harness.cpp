/*
 * A test harness that runs the GTK shell on the main thread and the gtest suite on a second
 * thread, with both sharing one mutex-guarded core. Each page runs the injected control script,
 * which long-polls with `__next`. `Pages::eval` queues a job, and the test thread sleeps on the
 * condition variable until `__result` brings the value back. Every other command is recorded and
 * answered from a per-command script of answers, or from `default_answer`. X11 XTest stands in for
 * the keyboard and pointer, and GTK work such as resizing and screenshots is posted to the main
 * thread, with a promise carrying the result back.
 */
#include "ui/page_harness.hpp"

#include "app/assets/embedded_assets.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/webkit/webkit_engine.hpp"
#include "platform/linux/posix/posix_files.hpp"
#include "tray/windows.hpp"

#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <glib.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace sayloom::test_support {
namespace {

using platform::App;
using platform::Invocation;
using platform::InvokeReply;

// Runs in every page after its own scripts: asks the core for script to run
// and answers with the result.
constexpr const char* kControlScript = R"JS((function () {
  if (!window.sayloom) return;
  const call = (c, a) => window.sayloom.invoke(c, a);
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  (async () => {
    await call('__hello', {});
    for (;;) {
      let job;
      try { job = await call('__next', {}); } catch (e) { return; }
      if (!job || job.stop) return;
      let ok = true;
      let value = null;
      try { value = await new AsyncFunction(job.code)(); } catch (e) { ok = false; value = String(e) + (e && e.stack ? '\n' + e.stack : ''); }
      let out;
      try { out = JSON.parse(JSON.stringify(value === undefined ? null : value)); } catch (e) { out = String(value); }
      await call('__result', { id: job.id, ok, value: out });
    }
  })();
})();)JS";

// Per-window link to the control script. After `on_invoke` returns, a pending `next` and queued
// `jobs` never coexist: a job goes straight to a waiting request, or else waits for the next
// `__next`. `hellos` counts page loads, so `open` can tell when a fresh page is up.
struct WindowChannel {
  std::optional<InvokeReply> next;  // the page's pending request for script
  std::deque<Json> jobs;            // script waiting for that request
  int hellos = 0;
};

// Everything here is read and written only under `mutex`, from both the GTK side (`on_invoke`) and
// the test thread. `changed` is notified on hello, result and every recorded call, which is what
// the `wait_*` helpers sleep on. `results` is keyed by job id and holds each result until `eval`
// takes it.
struct Core {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::deque<Answer>> answers;
  std::map<std::string, std::deque<InvokeReply>> held;
  std::vector<PageCall> calls;
  Json live = default_config();
  std::map<std::string, WindowChannel> windows;
  std::map<int, std::pair<bool, Json>> results;
  int next_id = 0;
};

// Shared by the invoke handler and the test thread, so every access goes through `g_core.mutex`.
Core g_core;
// Set in `setup` before the test thread starts, so tests always see it non-null.
App* g_app = nullptr;
std::filesystem::path g_urls_file;

// The default browser for http and https, as GIO finds it: a script that
// appends each URL to a file.
void install_url_recorder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  g_urls_file = dir / "opened-urls";
  fs::create_directories(dir / "data" / "applications");
  fs::create_directories(dir / "config");
  const fs::path recorder = dir / "record-url.sh";
  {
    std::FILE* f = std::fopen(recorder.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n", g_urls_file.c_str());
    std::fclose(f);
  }
  fs::permissions(recorder, fs::perms::owner_all);
  {
    std::FILE* f = std::fopen((dir / "data" / "applications" / "sayloom-test-browser.desktop").c_str(), "w");
    // `%%u` is written out as `%u`, the desktop-entry placeholder for a single URL argument.
    std::fprintf(f,
                 "[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nNoDisplay=true\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                 recorder.c_str());
    std::fclose(f);
  }
  {
    // Making the entry the default for both schemes means an opened http or https link runs the
    // recorder script.
    std::FILE* f = std::fopen((dir / "config" / "mimeapps.list").c_str(), "w");
    std::fprintf(f, "[Default Applications]\nx-scheme-handler/http=sayloom-test-browser.desktop\n"
                    "x-scheme-handler/https=sayloom-test-browser.desktop\n");
    std::fclose(f);
  }
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
}

// Hands a job to the page at once if it has a `__next` outstanding, otherwise queues it. The
// caller must hold `g_core.mutex`.
void send_job(WindowChannel& w, Json job) {  // needs g_core.mutex
  if (w.next) {
    InvokeReply reply = *w.next;
    w.next.reset();
    reply.resolve(std::move(job));
  } else {
    w.jobs.push_back(std::move(job));
  }
}

// Fallback replies used when a test has scripted nothing for a command. Config writes change
// `live`, so later `cmd_get_config` calls and `wait_live` see them.
Json default_answer(const std::string& command, const Json& args) {  // needs g_core.mutex
  if (command == "cmd_app_version") return "0.2.29";
  if (command == "cmd_get_config") return g_core.live;
  if (command == "cmd_set_config") {
    g_core.live = args.value("newConfig", Json());
    return nullptr;
  }
  // These two update `live` and then fall through to the `nullptr` reply at the end.
  if (command == "cmd_set_hotkey") g_core.live["hotkey"] = args.value("accelerator", "");
  if (command == "cmd_set_selection_hotkey") g_core.live["selection_hotkey"] = args.value("accelerator", "");
  if (command == "cmd_list_audio_devices") return Json::array();
  if (command == "cmd_get_history") return Json::array();
  if (command == "cmd_get_account") return Json{{"signed_in", false}, {"email", nullptr}, {"token_preview", nullptr}};
  return nullptr;
}

// Holds the core mutex for the whole call, so recording, answering and notifying happen as one
// step as far as the test thread can tell.
bool on_invoke(App&, Invocation& inv) {
  std::unique_lock lock(g_core.mutex);
  const std::string& command = inv.command;
  if (command == "__hello") {
    WindowChannel& w = g_core.windows[inv.window_label];
    // A hello on a window that still has a pending request means the page reloaded. The old
    // request gets `stop` so that loop ends, and stale jobs are dropped rather than run in the new
    // page.
    if (w.next) {  // the request of the page that was replaced
      w.next->resolve(Json{{"stop", true}});
      w.next.reset();
    }
    w.jobs.clear();
    ++w.hellos;
    inv.reply.resolve(nullptr);
    g_core.changed.notify_all();
    return true;
  }
  if (command == "__next") {
    WindowChannel& w = g_core.windows[inv.window_label];
    // Only one request per window is kept: an older one is told to stop.
    if (w.next) w.next->resolve(Json{{"stop", true}});
    w.next = inv.reply;
    // The request was just stored, so `send_job` resolves it immediately and clears `next` again.
    if (!w.jobs.empty()) {
      Json job = std::move(w.jobs.front());
      w.jobs.pop_front();
      send_job(w, std::move(job));
    }
    return true;
  }
  if (command == "__result") {
    // A result without an id is filed under -1, and no `eval` ever waits on that id.
    g_core.results[inv.args.value("id", -1)] = {inv.args.value("ok", false), inv.args.value("value", Json())};
    inv.reply.resolve(nullptr);
    g_core.changed.notify_all();
    return true;
  }
  // Recorded before the reply is chosen, so `wait_calls` counts calls whose replies are held too.
  g_core.calls.push_back({inv.window_label, command, inv.args, inv.repeated_keys});
  g_core.changed.notify_all();
  auto it = g_core.answers.find(command);
  if (it == g_core.answers.end() || it->second.empty()) {
    inv.reply.resolve(default_answer(command, inv.args));
    return true;
  }
  Answer answer = it->second.front();
  // The last answer sticks. With `[A, B]`, the first call gets A, and the second and all later
  // calls get B.
  if (it->second.size() > 1) it->second.pop_front();
  switch (answer.kind) {
    case Answer::Kind::Reply: inv.reply.resolve(answer.value); break;
    case Answer::Kind::Reject: inv.reply.reject(answer.value); break;
    // The reply stays open until `settle_held` settles it, or until `reset_core` rejects it.
    case Answer::Kind::Hold: g_core.held[command].push_back(inv.reply); break;
  }
  return true;
}

// Where each window is put, so that none covers another.
platform::PhysicalPosition place(const std::string& label) {
  if (label == "settings") return {0, 0};
  if (label == "onboarding") return {800, 0};
  if (label == "popup") return {0, 700};
  if (label == "toast") return {400, 700};
  return {800, 700};
}

// The window of `label` as a PNG: its own pixels on black (an overlay) or
// with its frame, or (`as_seen`) what the screen shows where it is.
bool take_screenshot(const std::string& label, const std::string& png_path, bool as_seen);

}  // namespace

// The config every test starts from; `reset_core` puts it back into `live`.
Json default_config() {
  return Json::parse(R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space",
    "preferred_mic":null,"preset":"balanced","remove_fillers":true,"launch_at_login":false,
    "has_completed_onboarding":false,"send_diagnostics":true,"translate_target_language":"en",
    "translate_languages":["en"],"auto_language":false,"selection_hotkey":"Control+Alt+P",
    "selection_auto_popup":true})");
}

Pages& Pages::get() {
  static Pages pages;
  return pages;
}

// Builds and places the window on first use; otherwise reloads the page. It then waits up to 60
// seconds for a new `__hello`.
void Pages::open(const std::string& label) {
  // The hello count is read before building or reloading, so a hello that arrives quickly is still
  // seen as new.
  int before = 0;
  {
    std::lock_guard lock(g_core.mutex);
    before = g_core.windows[label].hellos;
  }
  if (g_app->get_window(label) == nullptr) {
    auto spec = tray::window_spec(label);
    ASSERT_TRUE(spec.has_value()) << label;
    auto built = g_app->build_window(*spec);
    ASSERT_TRUE(built.ok()) << built.error().message();
    (void)(*built)->set_position(place(label));
  } else {
    // The reload is deferred so the script can first return `true`. Reloading at once would unload
    // the page before `__result` is sent, and `eval` would time out.
    eval(label, "setTimeout(() => location.reload(), 0); return true;");
  }
  std::unique_lock lock(g_core.mutex);
  ASSERT_TRUE(g_core.changed.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return g_core.windows[label].hellos > before; }))
      << label << " did not load";
}

// The body runs as an async function in the page, so it may `await` and must `return` its value.
// The result comes back as a JSON round trip of that value.
Json Pages::eval(const std::string& label, const std::string& body) {
  std::unique_lock lock(g_core.mutex);
  // Ids come from one counter under the mutex, so concurrent jobs cannot share a slot in
  // `results`.
  const int id = ++g_core.next_id;
  send_job(g_core.windows[label], Json{{"id", id}, {"code", body}});
  // Waits at most 30 seconds. On timeout or a thrown error it records a gtest failure and returns
  // `nullptr`.
  if (!g_core.changed.wait_for(lock, std::chrono::seconds(30), [&] { return g_core.results.count(id) > 0; })) {
    ADD_FAILURE() << "no answer from " << label << " to: " << body;
    return nullptr;
  }
  auto [ok, value] = g_core.results[id];
  g_core.results.erase(id);
  if (!ok) {
    ADD_FAILURE() << "script failed in " << label << ": " << value.dump() << "\n" << body;
    return nullptr;
  }
  return value;
}

// The expression is pasted into page code and checked every 10 ms. Since it runs through `eval`,
// the whole wait must end within `eval`'s 30-second limit.
bool Pages::wait_for(const std::string& label, const std::string& expression, std::chrono::milliseconds limit) {
  // Polls inside the page, so one round trip covers the whole wait.
  Json done = eval(label, "const end = Date.now() + " + std::to_string(limit.count()) +
                              ";\nwhile (Date.now() < end) {\n  if (" + expression +
                              ") return true;\n  await new Promise((r) => setTimeout(r, 10));\n}\nreturn false;");
  EXPECT_EQ(done, Json(true)) << "waited in " << label << " for: " << expression;
  return done == Json(true);
}

// Focus is set through the shell, then the pointer is moved into the window.
void Pages::focus(const std::string& label) {
  auto window = g_app->get_window(label);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->set_focus().ok());
  // Without a window manager the keyboard follows the pointer.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto at = place(label);
  // Screen -1 means the current screen. The point `(at.x + 300, at.y + 300)` lies inside the
  // window placed by `place`.
  XTestFakeMotionEvent(display, -1, at.x + 300, at.y + 300, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// Held replies are rejected rather than dropped, so pages waiting on them see an error instead of
// hanging. Open windows and their channels are left as they are.
void Pages::reset_core() {
  std::lock_guard lock(g_core.mutex);
  g_core.answers.clear();
  for (auto& [command, replies] : g_core.held) {
    for (auto& r : replies) r.reject("test over");
  }
  g_core.held.clear();
  g_core.calls.clear();
  g_core.live = default_config();
}

// Replaces any earlier script for the command; see `on_invoke` for how the queue is consumed.
void Pages::script(const std::string& command, std::vector<Answer> answers) {
  std::lock_guard lock(g_core.mutex);
  g_core.answers[command] = std::deque<Answer>(answers.begin(), answers.end());
}

Json Pages::live_config() {
  std::lock_guard lock(g_core.mutex);
  return g_core.live;
}

void Pages::set_live_config(Json config) {
  std::lock_guard lock(g_core.mutex);
  g_core.live = std::move(config);
}

// An empty `command` matches every recorded call.
std::vector<PageCall> Pages::calls(const std::string& command) {
  std::lock_guard lock(g_core.mutex);
  std::vector<PageCall> out;
  for (const auto& c : g_core.calls) {
    if (command.empty() || c.command == command) out.push_back(c);
  }
  return out;
}

std::vector<std::string> Pages::call_names(const std::string& window) {
  std::lock_guard lock(g_core.mutex);
  std::vector<std::string> out;
  for (const auto& c : g_core.calls) {
    if (c.window == window) out.push_back(c.command);
  }
  return out;
}

void Pages::clear_calls() {
  std::lock_guard lock(g_core.mutex);
  g_core.calls.clear();
}

// Counts only calls recorded since the last `clear_calls` or `reset_core`.
bool Pages::wait_calls(const std::string& command, std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_core.mutex);
  const bool done = g_core.changed.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const auto& c : g_core.calls) n += c.command == command ? 1 : 0;
    return n >= count;
  });
  EXPECT_TRUE(done) << "waited for " << count << " calls of " << command;
  return done;
}

bool Pages::wait_live(const std::string& key, const Json& value, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_core.mutex);
  // A missing key compares as JSON null.
  const bool done = g_core.changed.wait_for(lock, limit, [&] { return g_core.live.value(key, Json()) == value; });
  EXPECT_TRUE(done) << "waited for " << key << " = " << value.dump() << ", have " << g_core.live.dump();
  return done;
}

// Settles the oldest held reply of `command` first, waiting up to `limit` for one to arrive.
bool Pages::settle_held(const std::string& command, bool ok, Json value, std::chrono::milliseconds limit) {
  std::unique_lock lock(g_core.mutex);
  if (!g_core.changed.wait_for(lock, limit, [&] { return !g_core.held[command].empty(); })) {
    ADD_FAILURE() << "no held call of " << command;
    return false;
  }
  InvokeReply reply = g_core.held[command].front();
  g_core.held[command].pop_front();
  if (ok) {
    reply.resolve(std::move(value));
  } else {
    reply.reject(std::move(value));
  }
  return true;
}

std::size_t Pages::held_count(const std::string& command) {
  std::lock_guard lock(g_core.mutex);
  // `operator[]` creates an empty queue for an unseen command, so this returns 0.
  return g_core.held[command].size();
}

void Pages::emit(const std::string& event, Json payload) { ASSERT_TRUE(g_app->emit(event, payload).ok()); }

// Each step is either `+name` (press only), `-name` (release only) or `name` (press then release).
// `name` may be `waitN` (sleep N ms), `xdotool …` (a shell command), `#N` (raw X keycode) or a
// keysym name.
void Pages::keys(const std::vector<std::string>& steps) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const std::string& step : steps) {
    // A `+` or `-` also strips from `wait` and `xdotool` steps, which then behave as if
    // unprefixed.
    const bool press = step[0] == '+';
    const bool release = step[0] == '-';
    const std::string name = press || release ? step.substr(1) : step;
    if (name.rfind("wait", 0) == 0) {  // "wait600": hold what is held for a while (auto-repeat)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(name.substr(4))));
      continue;
    }
    if (name.rfind("xdotool ", 0) == 0) {  // as xdotool types it: a keysym without a key gets a spare code
      ASSERT_EQ(std::system(("timeout 20 " + name).c_str()), 0) << name;
      continue;
    }
    KeyCode code = 0;
    if (name[0] == '#') {  // "#195": a key position by its X key code
      code = static_cast<KeyCode>(std::stoi(name.substr(1)));
    } else {
      KeySym sym = XStringToKeysym(name.c_str());
      ASSERT_NE(sym, static_cast<KeySym>(NoSymbol)) << name;
      code = XKeysymToKeycode(display, sym);
    }
    ASSERT_NE(code, 0) << name;
    // Press is skipped for release-only steps, and release for press-only ones.
    if (!release) XTestFakeKeyEvent(display, code, True, CurrentTime);
    if (!press) XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // pacing only; results are waited for
  }
  XCloseDisplay(display);
}

namespace {

// The GTK toplevel of a label (main thread). The windows have distinct
// built sizes: the first look-up finds it by its size, later ones (after a
// resize) by the remembered pointer.
GtkWindow* toplevel(const std::string& label) {
  // Lives across calls and is only touched on the main thread, so it needs no lock.
  static std::map<std::string, GtkWindow*> known;
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  auto it = known.find(label);
  for (GList* l = list; l != nullptr; l = l->next) {
    // A remembered pointer counts only if that window is still among the toplevels.
    if (it != known.end() && l->data == it->second) found = it->second;
  }
  if (found == nullptr) {
    auto spec = tray::window_spec(label);
    // Matching is by visibility and the built size from the window spec. If several windows match,
    // the last one in the list wins.
    for (GList* l = list; l != nullptr && spec; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      int ww = 0;
      int wh = 0;
      gtk_window_get_size(w, &ww, &wh);
      if (gtk_widget_get_visible(GTK_WIDGET(w)) && ww == static_cast<int>(spec->width) &&
          wh == static_cast<int>(spec->height)) {
        found = w;
      }
    }
    if (found != nullptr) known[label] = found;
  }
  g_list_free(list);
  return found;
}

}  // namespace

bool Pages::resize(const std::string& label, int width, int height) {
  // The promise is shared because the lambda is copied onto the main thread. `result.get()` blocks
  // the test thread until that lambda runs.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  auto posted = g_app->run_on_main_thread([=] {
    GtkWindow* window = toplevel(label);
    if (window != nullptr) gtk_window_resize(window, width, height);
    done->set_value(window != nullptr);
  });
  // Posting is checked first, so the future is never waited on when nothing was queued.
  if (!posted.ok() || !result.get()) return false;
  // The page has the new size once its layout viewport has it.
  return wait_for(label, "window.innerWidth === " + std::to_string(width) +
                             " && window.innerHeight === " + std::to_string(height));
}

bool Pages::screenshot(const std::string& label, const std::string& png_path) {
  return take_screenshot(label, png_path, false);
}

bool Pages::screenshot_as_seen(const std::string& label, const std::string& png_path) {
  return take_screenshot(label, png_path, true);
}

namespace {

// Runs the capture on the main thread, as `resize` does, and returns whether a PNG was saved.
bool take_screenshot(const std::string& label, const std::string& png_path, bool as_seen) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  auto posted = g_app->run_on_main_thread([=] {
    GtkWindow* found = toplevel(label);
    GdkWindow* gdk_window = found != nullptr ? gtk_widget_get_window(GTK_WIDGET(found)) : nullptr;
    if (gdk_window == nullptr) {
      done->set_value(false);
      return;
    }
    GdkPixbuf* pixels = nullptr;
    if (as_seen) {
      int x = 0;
      int y = 0;
      // The origin is in root-window coordinates, so the same rectangle is read from the root
      // window.
      gdk_window_get_origin(gdk_window, &x, &y);
      pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(gdk_window),
                                          gdk_window_get_height(gdk_window));
    } else if (gtk_window_get_decorated(found)) {  // with the window manager's frame
      GdkRectangle frame{};
      // The frame extents include the decorations, so this capture is larger than the client area.
      gdk_window_get_frame_extents(gdk_window, &frame);
      pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, frame.width, frame.height);
    } else {
      // An overlay has a 32-bit visual, whose part of the root window X leaves
      // undefined: read the window itself and lay it on black, as a screen
      // without a compositor shows it.
      const int w = gdk_window_get_width(gdk_window);
      const int h = gdk_window_get_height(gdk_window);
      GdkPixbuf* own = gdk_pixbuf_get_from_window(gdk_window, 0, 0, w, h);
      if (own != nullptr) {
        pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
        // Opaque black in GdkPixbuf's RGBA fill format.
        gdk_pixbuf_fill(pixels, 0x000000ff);
        // Scale 1 at offset 0 with overall alpha 255, so only the window's own per-pixel alpha
        // blends it over the black.
        gdk_pixbuf_composite(own, pixels, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
        g_object_unref(own);
      }
    }
    // Saving is skipped when no pixels were obtained, so the result is false in that case.
    bool saved = pixels != nullptr && gdk_pixbuf_save(pixels, png_path.c_str(), "png", nullptr, nullptr);
    if (pixels != nullptr) g_object_unref(pixels);
    done->set_value(saved);
  });
  if (!posted.ok()) return false;
  return result.get();
}

}  // namespace

// Rereads the whole file every 20 ms until at least `count` URLs are found or `limit` passes. A
// gtest failure is recorded if there are still too few.
std::vector<std::string> Pages::opened_urls(std::size_t count, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> urls;
    if (std::FILE* f = std::fopen(g_urls_file.c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string text(line);
        // Only lines ending in a newline count, so a line the recorder has not finished writing is
        // left for the next pass.
        if (!text.empty() && text.back() == '\n') {
          text.pop_back();
          urls.push_back(text);
        }
      }
      std::fclose(f);
    }
    if (urls.size() >= count || std::chrono::steady_clock::now() > end) {
      EXPECT_GE(urls.size(), count) << "URLs opened";
      return urls;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The recorder appends with `>>`, so the next URL creates the file afresh.
void Pages::clear_opened_urls() { std::filesystem::remove(g_urls_file); }

// Reads the clipboard via `xclip`, with a 20-second cap and stderr discarded. Returns an empty
// string if the pipe cannot be opened.
std::string Pages::clipboard_text() {
  std::string out;
  FILE* pipe = ::popen("timeout 20 xclip -o -selection clipboard 2>/dev/null", "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace sayloom::test_support

// The GTK loop owns the main thread; the tests run beside it.
int main(int argc, char** argv) {
  using namespace sayloom;
  testing::InitGoogleTest(&argc, argv);
  // `mkdtemp` rewrites the X's in this array in place, so it must be a writable array.
  char dir_template[] = "/tmp/sayloom-pages-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  test_support::install_url_recorder(dir);
  // The shell's view of the environment points its runtime, home and config directories at the
  // temporary directory.
  platform::fake::FakeEnvironment env{{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}, {"XDG_CONFIG_HOME", dir}};
  platform::PosixFiles files;
  platform::gtk::GtkShellOptions options;
  options.argv = {"sayloom-pages-test"};
  options.env = &env;
  options.files = &files;
  options.web_engine = [] { return Result<platform::gtk::WebEngine*>(&platform::gtk::webkit::webkit_engine()); };
  options.assets = [](std::string_view path) { return assets::find(path); };
  // The control script is injected into every page, and it drives the
  // `__hello`/`__next`/`__result` protocol.
  options.test_script = test_support::kControlScript;
  platform::gtk::GtkShellBackend backend(options);
  platform::ShellConfig config;  // only the opener (no instance lock)
  config.plugins.push_back({platform::Plugin::Opener, {}, true});
  int result = 1;
  std::thread tests;
  // Runs once the app exists: `g_app` is stored before the test thread starts, and that thread
  // later ends the GTK loop with `app.exit(0)`.
  config.setup = [&](platform::App& app) -> Result<void> {
    test_support::g_app = &app;
    tests = std::thread([&result, &app] {
      result = RUN_ALL_TESTS();
      // Rejects any still-held replies before exit so no page is left waiting.
      test_support::pages().reset_core();
      app.exit(0);
    });
    return ok();
  };
  config.invoke_handler = [](platform::App& app, platform::Invocation& inv) {
    return test_support::on_invoke(app, inv);
  };
  auto built = backend.build(platform::AppContext{"com.kemro.quiblet.pagetest", "Sayloom", "0.2.29", {"sayloom"}},
                             config);
  if (!built.ok()) {
    std::fprintf(stderr, "shell build failed: %s\n", built.error().message().c_str());
    return 1;
  }
  auto app = std::get<std::shared_ptr<platform::App>>(*built);
  backend.run(*app, [](platform::App&, platform::RunEvent& e) {
    // Exit requests without an exit code are refused, so closing windows during tests does not end
    // the loop; only `app.exit(0)` does.
    if (e.kind() == platform::RunEvent::Kind::ExitRequested && !e.exit_code()) e.prevent_exit();
  });
  // The loop has ended by now, so the test thread has already stored its result.
  if (tests.joinable()) tests.join();
  // Removes the recorder, URL file and shell state written under the temporary directory.
  std::filesystem::remove_all(dir);
  return result;
}
