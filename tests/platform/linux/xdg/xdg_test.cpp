#include "platform/linux/xdg/desktop_entry.hpp"
#include "platform/linux/xdg/xdg_facilities.hpp"

#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::platform::xdg {
namespace {

// The argument vector GLib makes of an Exec line read from a key file.
std::vector<std::string> parse_exec_as_glib_does(const std::string& entry_text) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_data(file, entry_text.c_str(), entry_text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      for (gint i = 0; i < argc; ++i) out.emplace_back(argv[i]);
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(QuoteExecArg, ProgramPathsSurviveTheDesktopsParsing) {
  for (std::string path : {"/usr/bin/sayloom", "/opt/My Apps/sayloom", R"(/tmp/a"b)", "/tmp/back\\slash",
                           "/tmp/$HOME/`x`", "/tmp/100%/s", "/tmp/ünïcode/say"}) {
    SCOPED_TRACE(path);
    auto quoted = quote_exec_arg(path);
    ASSERT_TRUE(quoted.ok());
    auto text = desktop_entry_text({"Sayloom", *quoted, "", false, false});
    auto argv = parse_exec_as_glib_does(text);
    // %% is the desktop's field-code escape; GLib's shell parser leaves it
    // to the launcher, which turns it into one %.
    std::string expected = path;
    for (std::size_t at = expected.find('%'); at != std::string::npos; at = expected.find('%', at + 2)) {
      expected.insert(at, "%");
    }
    EXPECT_THAT(argv, ::testing::ElementsAre(expected));
  }
}

TEST(QuoteExecArg, PlainPathsStayUnquotedForXdgOpen) {
  EXPECT_EQ(*quote_exec_arg("/usr/local/bin/sayloom-0.2_x+y"), "/usr/local/bin/sayloom-0.2_x+y");
  EXPECT_EQ(*quote_exec_arg("/opt/My Apps/sayloom"), "\"/opt/My Apps/sayloom\"");
}

TEST(QuoteExecArg, RefusesControlCharacters) {
  EXPECT_FALSE(quote_exec_arg("/tmp/a\nExec=evil").ok());
  EXPECT_FALSE(quote_exec_arg(std::string("/tmp/a\0b", 8)).ok());
}

TEST(MimeApps, SetsTheDefaultAndKeepsEverythingElse) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=old.desktop\n"
       "[Added Associations]\nx-scheme-handler/sayloom=old.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n"
       "[Added Associations]\nx-scheme-handler/sayloom=old.desktop;\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_default_application(c.before, "x-scheme-handler/sayloom", "com.kemro.quiblet.desktop"), c.after);
  }
}

struct XdgFixture {
  fake::FakeEnvironment env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}};
  fake::FakeFiles files;
  Identity identity{"com.kemro.quiblet", "Sayloom", "/opt/sayloom/sayloom"};
};

TEST(XdgAutostart, EnabledMeansTheEntryIsPresent) {
  XdgFixture f;
  XdgAutostart autostart(f.env, f.files, f.identity);
  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled().value());
  auto text = f.files.content("/cfg/autostart/com.kemro.quiblet.desktop");
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, ::testing::HasSubstr("Exec=/opt/sayloom/sayloom\n"));
  EXPECT_THAT(parse_exec_as_glib_does(*text), ::testing::ElementsAre("/opt/sayloom/sayloom"));
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_TRUE(autostart.disable().ok());  // already absent
}

TEST(XdgAutostart, FallsBackToHomeConfigAndReportsNoHome) {
  XdgFixture f;
  f.env.unset("XDG_CONFIG_HOME");
  XdgAutostart autostart(f.env, f.files, f.identity);
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(f.files.exists("/home/u/.config/autostart/com.kemro.quiblet.desktop"));
  fake::FakeEnvironment empty;
  XdgAutostart homeless(empty, f.files, f.identity);
  EXPECT_FALSE(homeless.is_enabled().ok());
}

TEST(XdgDeepLink, WritesTheHandlerEntryAndMakesItTheDefault) {
  XdgFixture f;
  f.files.put("/cfg/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
  XdgDeepLink link(f.env, f.files, f.identity, {"sayloom"});
  ASSERT_TRUE(link.register_all().ok());
  auto entry = f.files.content("/data/applications/com.kemro.quiblet.desktop");
  ASSERT_TRUE(entry.has_value());
  EXPECT_THAT(*entry, ::testing::HasSubstr("MimeType=x-scheme-handler/sayloom;\n"));
  EXPECT_THAT(*entry, ::testing::HasSubstr("Exec=/opt/sayloom/sayloom %u\n"));
  EXPECT_EQ(f.files.content("/cfg/mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n");
  ASSERT_TRUE(link.register_all().ok());  // idempotent
  EXPECT_EQ(f.files.content("/cfg/mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n");
}

TEST(XdgDeepLink, AnUnreadableMimeAppsListIsAnErrorAndNotOverwritten) {
  XdgFixture f;
  f.files.put("/cfg/mimeapps.list", "[Default Applications]\n");
  f.files.fail(fake::FileOp::ReadAll, EACCES, std::filesystem::path("/cfg/mimeapps.list"));
  XdgDeepLink link(f.env, f.files, f.identity, {"sayloom"});
  auto r = link.register_all();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read mimeapps.list");
  EXPECT_EQ(f.files.content("/cfg/mimeapps.list"), "[Default Applications]\n");
}

}  // namespace
}  // namespace sayloom::platform::xdg
