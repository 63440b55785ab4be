// Benchmark (not a test): the focus search behind every probe of the
// selection watcher, on a private Xvfb desktop with openbox and the
// accessibility bus, in a plain GTK window (an entry) or in a web page's text
// area (WebKitGTK helper, firefox-esr, chromium). Prints what the search
// finds, the median and 90th-percentile time of one search and the D-Bus
// calls it makes.
//
//   bench_focus_search {gtk|gtk-list|webkit|firefox|chromium} [iterations] [--dump]
//
// --dump prints the active window's accessible tree first (role, states).
#include "platform/linux/atspi/a11y_client.hpp"
#include "platform/linux/atspi/focus_search.hpp"
#include "platform/linux/atspi/web_views.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/x11/desktop_session.hpp"

#include <atspi/atspi-constants.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace atspi = sayloom::platform::atspi;
namespace testing = sayloom::testing;

namespace {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string state_names(const atspi::StateSet& s) {
  static const std::pair<int, const char*> kNames[] = {
      {ATSPI_STATE_ACTIVE, "active"},     {ATSPI_STATE_FOCUSED, "focused"},
      {ATSPI_STATE_FOCUSABLE, "focusable"}, {ATSPI_STATE_SHOWING, "showing"},
      {ATSPI_STATE_VISIBLE, "visible"},   {ATSPI_STATE_EDITABLE, "editable"},
      {ATSPI_STATE_READ_ONLY, "read-only"}, {ATSPI_STATE_MANAGES_DESCENDANTS, "manages"},
      {ATSPI_STATE_SELECTABLE_TEXT, "selectable-text"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (s.has(bit)) out += std::string(out.empty() ? "" : ",") + name;
  }
  return out;
}

void dump(atspi::A11yClient& client, const atspi::ObjectRef& node, int depth, int& budget) {
  if (--budget < 0) return;
  auto role = client.role(node);
  auto states = client.states(node);
  auto interfaces = client.interfaces(node);
  std::string ifs;
  if (interfaces) {
    for (const auto& i : *interfaces) ifs += i.substr(i.rfind('.') + 1) + " ";
  }
  fmt::print("{:{}}{} {} role={} [{}] {}\n", "", depth * 2, node.bus_name, node.path,
             role ? static_cast<int>(*role) : -1, states ? state_names(*states) : "?", ifs);
  auto children = client.children(node);
  if (!children) {
    fmt::print("{:{}}children: {}\n", "", depth * 2 + 2, children.error());
    return;
  }
  for (const auto& c : *children) dump(client, c, depth + 1, budget);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} {{gtk|gtk-list|webkit|firefox|chromium}} [iterations] [--dump]\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  int iterations = 50;
  bool want_dump = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0) {
      want_dump = true;
    } else {
      iterations = std::max(1, std::atoi(argv[i]));
    }
  }

  testing::DesktopSession session(/*with_session_bus=*/true);
  auto manager = testing::ChildProcess::start({"openbox", "--sm-disable"});
  if (!eventually(
          [] {
            auto r = testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
            return r.status == 0 && r.output.find("window id") != std::string::npos;
          },
          30s)) {
    fmt::print(stderr, "openbox did not start\n");
    return 1;
  }

  std::optional<testing::EntryHelper> entry;
  testing::ChildProcess browser;
  if (target == "gtk") {
    entry = testing::EntryHelper::start(session.temp_dir(), "the quick brown fox jumps", true);
  } else if (target == "gtk-list") {
    entry = testing::EntryHelper::start(session.temp_dir(), "the quick brown fox jumps", true,
                                        {"--list", "5000"});
  } else {
    testing::WebView view = target == "webkit"    ? testing::WebView::WebKit
                            : target == "firefox" ? testing::WebView::Firefox
                                                  : testing::WebView::Chromium;
    browser = testing::start_web_view(view, session.temp_dir(), "never");
    if (!eventually([] { return testing::window_title_contains("focused"); }, 90s)) {
      fmt::print(stderr, "{}: the page never reported the focus\n", target);
      return 1;
    }
  }

  auto connected = atspi::A11yClient::connect(Clock::now() + 10s, 2000ms);
  if (!connected) {
    fmt::print(stderr, "connect: {}\n", connected.error());
    return 1;
  }
  atspi::A11yClient& client = **connected;
  // As the program does: the foreground window's executable, for toolkits
  // that never mark a window active.
  sayloom::platform::x11::X11Foreground x11_foreground;
  const atspi::ForegroundExecutable foreground = [&] {
    return x11_foreground.foreground_executable_path();
  };

  // A browser builds its tree on the first questions: search until the
  // result settles (an editable element, or 20 s).
  std::string found = "nothing";
  eventually(
      [&] {
        auto r = atspi::find_focused(client, foreground);
        if (!r) {
          found = fmt::format("error: {}", r.error());
          return false;
        }
        auto states = client.states(*r);
        auto role = client.role(*r);
        auto text = client.text(*r, 0, -1);
        found = fmt::format("role {} [{}] text \"{}\"", role ? static_cast<int>(*role) : -1,
                            states ? state_names(*states) : "?", text ? *text : "?");
        return states && states->has(ATSPI_STATE_EDITABLE);
      },
      target == "gtk" ? 5s : 20s);

  if (want_dump) {
    for (const auto& app : client.children(atspi::A11yClient::registry_root()).value_or(std::vector<atspi::ObjectRef>{})) {
      for (const auto& w : client.children(app).value_or(std::vector<atspi::ObjectRef>{})) {
        auto m = client.focused_descendants(w);
        if (!m) { fmt::print("matches {}: {}\n", w.path, m.error()); continue; }
        for (const auto& o : *m) {
          auto st = client.states(o);
          auto t = client.text(o, 0, -1);
          auto ro = client.role(o);
          fmt::print("match in {}: {} role {} [{}] \"{}\"\n", w.path, o.path, ro ? static_cast<int>(*ro) : -1, st ? state_names(*st) : "?", t ? *t : "?");
        }
      }
    }
    auto apps = client.children(atspi::A11yClient::registry_root());
    int budget = 600;
    for (const auto& app : apps.value_or(std::vector<atspi::ObjectRef>{})) {
      dump(client, app, 0, budget);
    }
  }

  std::vector<double> micros;
  std::vector<double> calls;
  for (int i = 0; i < iterations; ++i) {
    const auto before_calls = client.calls_made();
    const auto start = Clock::now();
    auto r = atspi::find_focused(client, foreground);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    calls.push_back(static_cast<double>(client.calls_made() - before_calls));
    std::this_thread::sleep_for(20ms);
  }
  fmt::print("{}: found {}; per search: median {:.0f} us, p90 {:.0f} us, median {:.0f} D-Bus calls "
             "(max {:.0f}) over {} searches\n",
             target, found, percentile(micros, 0.5), percentile(micros, 0.9), percentile(calls, 0.5),
             percentile(calls, 1.0), iterations);
  browser.stop();
  return 0;
}
