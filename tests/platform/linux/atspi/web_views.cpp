/*
 * Starts a browser, or the WebKit helper, on a page that reports what happened through its window
 * title, and lets tests read that title with xdotool. start_web_view writes the page, sets the
 * accessibility environment and passes start_browser a file URL whose fragment carries the
 * expected text percent-encoded; the page's script decodes the fragment. start_browser makes one
 * profile folder per view and builds each view's command line. window_title_contains looks windows
 * up by name.
 */
#include "platform/linux/atspi/web_views.hpp"

#include "support/built_file.hpp"

#include <fstream>
#include <stdexcept>

namespace sayloom::testing {
namespace {

using namespace std::chrono_literals;

// On load the script focuses and selects the text area; the title becomes "focused" while it has
// focus, and "pasted N" once its value contains the expected text; an empty fragment never gives
// "pasted".
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html>
<head><meta charset="utf-8"><title>textarea page</title></head>
<body>
<p>A page with one text area.</p>
<textarea id="area" rows="4" cols="60">the quick brown fox jumps over</textarea>
<script>
  const area = document.getElementById("area");
  const expected = decodeURIComponent(location.hash.slice(1));
  let pastes = 0;
  function report() {
    if (expected && area.value.includes(expected)) document.title = "pasted " + pastes;
    else if (document.activeElement === area) document.title = "focused";
  }
  area.addEventListener("input", () => {
    if (expected && area.value.includes(expected)) ++pastes;
    report();
  });
  area.addEventListener("focus", () => { area.select(); report(); });
  window.addEventListener("load", () => { area.focus(); area.select(); report(); });
</script>
</body>
</html>
)HTML";

// Percent-encodes what a URL fragment cannot hold as it is.
std::string encode(const std::string& text) {
  // Keeps letters, digits, '-', '_' and '.', and writes every other byte as '%' plus two
  // upper-case hex digits, so "a b" gives "a%20b"; because bytes are read as unsigned, a UTF-8
  // byte such as 0xC3 gives "%C3".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string_view web_view_name(WebView view) {
  switch (view) {
    case WebView::WebKit:
      return "webkit";
    case WebView::Firefox:
      return "firefox";
    case WebView::Chromium:
      return "chromium";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

ChildProcess start_web_view(WebView view, const std::filesystem::path& dir,
                            const std::string& expected, bool ask_for_accessibility) {
  // Each view writes its own page file, so views sharing a folder keep separate copies.
  const auto page = dir / (std::string(web_view_name(view)) + "-page.html");
  std::ofstream(page) << kPage;
  // Toolkits expose their tree when the desktop asks for accessibility.
  if (ask_for_accessibility) {
    // These calls change this process's environment, so they hold for every child started later,
    // not only this one.
    setenv("GNOME_ACCESSIBILITY", "1", 1);
  } else {
    unsetenv("GNOME_ACCESSIBILITY");
  }
  unsetenv("NO_AT_BRIDGE");
  return start_browser(view, dir, "file://" + page.string() + "#" + encode(expected));
}

ChildProcess start_browser(WebView view, const std::filesystem::path& dir, const std::string& url) {
  const std::string name(web_view_name(view));
  const auto profile = dir / (name + "-profile");
  // The profile folder is made for each view, even the WebKit helper, which is not given it.
  std::filesystem::create_directories(profile);
  switch (view) {
    case WebView::WebKit:
      return ChildProcess::start({built_file(SAYLOOM_WEBVIEW_HELPER_IN_BUILD), url});
    case WebView::Firefox: {
      // Written into the fresh profile before the browser starts, so it reads these preferences on
      // its first run.
      std::ofstream(profile / "user.js") << R"(
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("startup.homepage_welcome_url", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("extensions.autoDisableScopes", 15);
user_pref("accessibility.force_disabled", -1);
)";
      setenv("MOZ_CRASHREPORTER_DISABLE", "1", 1);
      return ChildProcess::start({"firefox-esr", "-profile", profile.string(), "-no-remote",
                                  "-new-instance", url});
    }
    case WebView::Chromium:
      return ChildProcess::start({"chromium", "--no-sandbox", "--user-data-dir=" + profile.string(),
                                  "--no-first-run", "--no-default-browser-check",
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--password-store=basic",
                                  "--force-renderer-accessibility", url});
  }
  // Reached only for a value outside the enum, since each enumerator returns.
  throw std::logic_error("unknown web view");
}

bool window_title_contains(const std::string& part) {
  // True when xdotool exits 0 and prints at least one window id within 10 s.
  auto r = run_command({"xdotool", "search", "--name", part}, 10s);
  return r.status == 0 && !r.output.empty();
}

}  // namespace sayloom::testing
