/*
 * Builds the local backend's HTML pages as whole strings. Each public function assembles a body
 * fragment and hands it to the shared page wrapper. The wrapper adds the head, a fixed style
 * sheet, a heading made from the title and a footer of links to the dashboard, privacy and licence
 * pages. Text taken from requests or accounts passes through html_escape before it enters markup.
 * Bodies and extra head markup are inserted as given, so callers must pass finished markup there.
 * The functions keep no state.
 */
#include "pages.hpp"

#include <fmt/format.h>

#include "web_text.hpp"

namespace sayloom::local_backend {

namespace {

// Pages tell other sites nothing of where the user came from. The sign-in
// form's page keeps its origin for its own posts ("same-origin"): under
// "no-referrer" browsers send "Origin: null" with the form, which the
// server cannot tell from another site's post.
enum class Referrer { None, SameOrigin };

// head_extra defaults to nothing and referrer to no-referrer, so only a caller that names
// SameOrigin keeps its origin on outgoing requests.
std::string page(std::string_view title, std::string_view body, std::string_view head_extra = {},
                 Referrer referrer = Referrer::None) {
  // Placeholders: {0} is the escaped title, used in both the title element and the heading; {1} is
  // the body as given; {2} is head markup as given; {3} is the referrer policy. Doubled braces in
  // the style sheet are fmt escapes for literal braces, so any new CSS rule needs its braces
  // doubled too.
  return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="{3}">
{2}<title>{0} · Sayloom local backend</title>
<style>
body{{font-family:system-ui,sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem;color:#1d1d1f}}
input,button{{font:inherit;padding:.5rem .75rem}} input{{width:18rem}}
.note{{color:#555;font-size:.9rem}} .problem{{color:#b00020}}
table{{border-collapse:collapse}} td,th{{padding:.25rem .75rem;text-align:left;border-bottom:1px solid #ddd}}
</style></head><body>
<h1>{0}</h1>
{1}
<p class="note"><a href="/dashboard">Dashboard</a> · <a href="/privacy">Privacy</a> ·
<a href="/licenses">Licenses</a></p>
</body></html>
)",
                     html_escape(title), body, head_extra,
                     referrer == Referrer::SameOrigin ? "same-origin" : "no-referrer");
}

}  // namespace

// The problem paragraph appears only when problem is non-empty. email goes back into the input's
// value so a refused address stays in the field, escaped because it is the user's own text. The
// form posts to /connect-app, and SameOrigin lets that post carry a real Origin header.
std::string sign_in_page(std::string_view problem, std::string_view email) {
  std::string body;
  if (!problem.empty()) body += fmt::format("<p class=\"problem\">{}</p>\n", html_escape(problem));
  body += fmt::format(R"(<p>Sign in to the Sayloom program running on this computer. This local
backend keeps accounts on this machine only: there is no password and no e-mail is sent.</p>
<form method="post" action="/connect-app">
<label for="email">E-mail address</label><br>
<input id="email" name="email" type="email" required autofocus value="{}">
<button id="sign-in" type="submit">Sign in to Sayloom</button>
</form>
)",
                      html_escape(email));
  return page("Sign in", body, {}, Referrer::SameOrigin);
}

// deep_link is escaped once and used twice: as the href of a fallback link, and as the target of a
// zero-second meta refresh in the head that sends the browser to the link as soon as the page
// loads.
std::string signed_in_page(std::string_view email, std::string_view deep_link) {
  const std::string link = html_escape(deep_link);
  std::string body = fmt::format(R"(<p>Signed in as <strong>{}</strong>. Your browser now hands the
sign-in to the Sayloom program; allow it to open the link if it asks.</p>
<p><a id="open-app" href="{}">Open Sayloom</a> if nothing happened.</p>
)",
                                 html_escape(email), link);
  return page("Signed in", body,
              fmt::format("<meta http-equiv=\"refresh\" content=\"0;url={}\">\n", link));
}

// word_limit is shown once, as a limit shared by every account. An empty list replaces the table
// with a sign-in prompt; otherwise each account gets one row with its escaped address and its
// count.
std::string dashboard_page(const std::vector<AccountUsage>& accounts, std::uint64_t word_limit) {
  std::string body = fmt::format(
      "<p>Accounts on this machine's local backend. Each may transcribe {} words.</p>\n", word_limit);
  if (accounts.empty()) {
    body += "<p>Nobody has signed in yet. <a href=\"/connect-app\">Sign in</a>.</p>\n";
  } else {
    body += "<table><tr><th>Account</th><th>Words used</th></tr>\n";
    for (const auto& a : accounts)
      body += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n", html_escape(a.email), a.words_used);
    body += "</table>\n";
  }
  body += "<p class=\"note\">There are no subscriptions or payments on the local backend.</p>\n";
  return page("Dashboard", body);
}

// Fixed literal body, so nothing here needs escaping; the wrapper still escapes the title.
std::string privacy_page() {
  return page("Privacy", R"(<p>This is the local backend that ships with the Sayloom sources. It
runs on your own computer and listens on the loopback interface only.</p>
<ul>
<li>Recordings are transcribed on this computer (CMU PocketSphinx) and are not kept: each upload
is read in memory, transcribed and dropped.</li>
<li>Clean-up is a simple rule-based pass on this computer; nothing is sent elsewhere.</li>
<li>The backend keeps, in its data folder, the key that signs sign-in tokens and the number of
words each account has transcribed. Telemetry events are accepted and discarded.</li>
</ul>
)");
}

// Static licence list passed straight through as body markup.
std::string licenses_page() {
  return page("Licenses", R"(<p>The local backend uses these components, installed from Debian:</p>
<ul>
<li>CMU PocketSphinx and SphinxBase (BSD-2-Clause), with the CMU US English acoustic model,
language model and pronunciation dictionary (BSD-style licence).</li>
<li>cpp-httplib (MIT).</li>
<li>libsodium (ISC).</li>
<li>JSON for Modern C++ by Niels Lohmann (MIT).</li>
<li>{fmt} (MIT).</li>
</ul>
)");
}

// Landing page for /, whose only action is the link to the sign-in form.
std::string index_page() {
  return page("Sayloom local backend", R"(<p>This computer's stand-in for the Sayloom website and
backend.</p>
<p><a href="/connect-app">Sign in</a></p>
)");
}

}  // namespace sayloom::local_backend
