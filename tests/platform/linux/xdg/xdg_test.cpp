/*
 * Tests the desktop integration in three layers. First, the pure functions: Exec arguments are
 * quoted and then parsed back with GLib's own key-file and shell parsers, and the mimeapps.list
 * text is edited as a string. Next, autostart and deep-link registration run against a fake
 * environment and fake files, which can be told to fail one operation on one path. Last, the same
 * facilities run on real files in a temporary directory, where inode and modification time show
 * whether a file was replaced. Those real-file tests also check that links stay links, no
 * temporary file is left over, and each error names its file.
 */
#include "platform/linux/xdg/desktop_entry.hpp"
#include "platform/linux/xdg/xdg_facilities.hpp"

#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"
#include "platform/linux/posix/posix_files.hpp"
#include "platform/linux/posix/temp_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <glib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace sayloom::platform::xdg {
namespace {

// The argument vector GLib makes of an Exec line read from a key file.
std::vector<std::string> parse_exec_as_glib_does(const std::string& entry_text) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  // Any failure (the text does not load, there is no Exec key, or the shell parse fails) leaves
  // the vector empty, so a broken entry shows up as a mismatch in the test instead of a crash.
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
  // The paths cover a space, a double quote, a backslash, a dollar sign and backticks, a percent
  // sign and non-ASCII letters, so each quoting rule is hit at least once.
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
    // Doubles every percent sign and steps past both copies: "/tmp/100%/s" becomes "/tmp/100%%/s",
    // which is the form GLib's parser hands back.
    for (std::size_t at = expected.find('%'); at != std::string::npos; at = expected.find('%', at + 2)) {
      expected.insert(at, "%");
    }
    EXPECT_THAT(argv, ::testing::ElementsAre(expected));
  }
}

TEST(QuoteExecArg, PlainPathsStayUnquotedForXdgOpen) {
  // A path made only of letters, digits and "/-._+" is written as it stands, while one with a
  // space is wrapped in double quotes.
  EXPECT_EQ(*quote_exec_arg("/usr/local/bin/sayloom-0.2_x+y"), "/usr/local/bin/sayloom-0.2_x+y");
  EXPECT_EQ(*quote_exec_arg("/opt/My Apps/sayloom"), "\"/opt/My Apps/sayloom\"");
}

TEST(QuoteExecArg, RefusesControlCharacters) {
  // A line break would start a new key line inside the entry, so the whole argument is refused.
  EXPECT_FALSE(quote_exec_arg("/tmp/a\nExec=evil").ok());
  // The explicit length 8 keeps the embedded NUL, which a plain literal would stop at.
  EXPECT_FALSE(quote_exec_arg(std::string("/tmp/a\0b", 8)).ok());
}

TEST(MimeApps, SetsTheDefaultAndKeepsEverythingElse) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The cases cover an empty list (the group is created), a list without the group (a blank line
  // and then the group are appended), and an existing default, which is replaced in place with the
  // other groups left alone. They also cover a missing final line end, which gets added in the
  // file's own style.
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
      // A CRLF file gets CRLF lines, also where a line end or a group is added.
      {"[Default Applications]\r\ntext/html=firefox.desktop\r\n",
       "[Default Applications]\r\ntext/html=firefox.desktop\r\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\r\n"},
      {"[Default Applications]\r\ntext/html=firefox.desktop",
       "[Default Applications]\r\ntext/html=firefox.desktop\r\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\r\n"},
      {"[Added Associations]\r\ntext/plain=gedit.desktop;\r\n",
       "[Added Associations]\r\ntext/plain=gedit.desktop;\r\n\r\n[Default Applications]\r\n"
       "x-scheme-handler/sayloom=com.kemro.quiblet.desktop;\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_default_application(c.before, "x-scheme-handler/sayloom", "com.kemro.quiblet.desktop"), c.after);
  }
}

struct XdgFixture {
  // With these values the expected paths are /cfg/autostart/<id>.desktop and
  // /data/applications/<id>.desktop.
  fake::FakeEnvironment env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}};
  fake::FakeFiles files;
  Identity identity{"com.kemro.quiblet", "Sayloom", "/opt/sayloom/sayloom"};
};

TEST(XdgAutostart, EnabledMeansTheEntryIsPresent) {
  XdgFixture f;
  XdgAutostart autostart(f.env, f.files, f.identity);
  // is_enabled gives a result holding a bool; value() here also asserts that it is not an error.
  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled().value());
  auto text = f.files.content("/cfg/autostart/com.kemro.quiblet.desktop");
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, ::testing::HasSubstr("Exec=/opt/sayloom/sayloom\n"));
  EXPECT_THAT(parse_exec_as_glib_does(*text), ::testing::ElementsAre("/opt/sayloom/sayloom"));
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(autostart.is_enabled().value());
  // Disabling when the entry is already gone still succeeds.
  EXPECT_TRUE(autostart.disable().ok());  // already absent
}

TEST(XdgAutostart, FallsBackToHomeConfigAndReportsNoHome) {
  XdgFixture f;
  // Without XDG_CONFIG_HOME the folder is derived from HOME as /home/u/.config.
  f.env.unset("XDG_CONFIG_HOME");
  XdgAutostart autostart(f.env, f.files, f.identity);
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(f.files.exists("/home/u/.config/autostart/com.kemro.quiblet.desktop"));
  fake::FakeEnvironment empty;
  XdgAutostart homeless(empty, f.files, f.identity);
  // With neither variable set there is no folder to look in, so the answer is an error, not false.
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
  // The handler entry adds the %u field code after the program path.
  EXPECT_THAT(*entry, ::testing::HasSubstr("Exec=/opt/sayloom/sayloom %u\n"));
  EXPECT_EQ(f.files.content("/cfg/mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n");
  // A second run must not add a second line for the scheme.
  ASSERT_TRUE(link.register_all().ok());  // idempotent
  EXPECT_EQ(f.files.content("/cfg/mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/sayloom=com.kemro.quiblet.desktop;\n");
}

TEST(XdgDeepLink, AnUnreadableMimeAppsListIsAnErrorAndNotOverwritten) {
  XdgFixture f;
  f.files.put("/cfg/mimeapps.list", "[Default Applications]\n");
  // The fake refuses only ReadAll on this path with EACCES, so the list exists but cannot be read.
  f.files.fail(fake::FileOp::ReadAll, EACCES, std::filesystem::path("/cfg/mimeapps.list"));
  XdgDeepLink link(f.env, f.files, f.identity, {"sayloom"});
  auto r = link.register_all();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read mimeapps.list");
  // An unreadable list is not treated as empty and replaced; its old content stays.
  EXPECT_EQ(f.files.content("/cfg/mimeapps.list"), "[Default Applications]\n");
}

// A refused write says which file it was: "Operation not permitted" alone
// leaves the user searching.
TEST(XdgDeepLink, ARefusedWriteNamesTheFile) {
  struct Case {
    fake::FileOp op;
    int errnum;
    std::filesystem::path path;
    std::string named;
  };
  // Covers a failing rename of the handler entry, a failing rename of the list, and a failing
  // creation of the applications folder; each message is the verb plus the path.
  const Case cases[] = {
      {fake::FileOp::AtomicRename, EPERM, "/data/applications/com.kemro.quiblet.desktop",
       "write /data/applications/com.kemro.quiblet.desktop"},
      {fake::FileOp::AtomicRename, EPERM, "/cfg/mimeapps.list", "write /cfg/mimeapps.list"},
      {fake::FileOp::CreateDirectories, EACCES, "/data/applications", "create /data/applications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    XdgFixture f;
    f.files.put("/cfg/mimeapps.list", "[Default Applications]\n");
    f.files.fail(c.op, c.errnum, c.path);
    auto r = XdgDeepLink(f.env, f.files, f.identity, {"sayloom"}).register_all();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.named);
    // The long form carries the system's text for the errno as well as the message.
    EXPECT_THAT(r.error().long_form(), ::testing::HasSubstr(std::strerror(c.errnum)));
  }
}

// ---- the same facilities on real files --------------------------------------

namespace real {

namespace fs = std::filesystem;

// Inode and modification time together show whether a file was replaced or rewritten; the mode is
// kept to check that a replacement keeps the permissions.
struct FileState {
  bool is_link = false;
  ino_t inode = 0;
  timespec mtime{};
  mode_t mode = 0;
};

// lstat reports whether the path itself is a link, while stat follows links, so inode, time and
// mode belong to the final target. A missing file leaves everything zero.
FileState state_of(const fs::path& path) {
  FileState s;
  struct stat l {};
  if (::lstat(path.c_str(), &l) == 0) s.is_link = S_ISLNK(l.st_mode);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.inode = st.st_ino;
    s.mtime = st.st_mtim;
    s.mode = st.st_mode & 07777;
  }
  return s;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// chmod runs after the write because a newly created file takes its mode from the umask.
void write_file(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
  // An old time stamp: any rewrite shows as a new one.
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), old, 0);
}

// The program's folders in a temporary directory, on the real file system.
struct RealXdg {
  platform::test::ScopedTempDir dir;
  fs::path cfg = dir.path() / "cfg";
  fs::path data = dir.path() / "data";
  // Only the environment is fake: PosixFiles works on the real directories named here.
  fake::FakeEnvironment env{{"HOME", (dir.path() / "home").string()},
                            {"XDG_CONFIG_HOME", cfg.string()},
                            {"XDG_DATA_HOME", data.string()}};
  PosixFiles files;
  Identity identity{"com.kemro.quiblet", "Sayloom", "/opt/sayloom/sayloom"};

  fs::path list() const { return cfg / "mimeapps.list"; }
  fs::path entry() const { return data / "applications" / "com.kemro.quiblet.desktop"; }
  fs::path autostart_entry() const { return cfg / "autostart" / "com.kemro.quiblet.desktop"; }

  // A fresh XdgDeepLink on each call, so a second call sees only what is on disk.
  Result<void> register_scheme() { return XdgDeepLink(env, files, identity, {"sayloom"}).register_all(); }

  // Nothing but the files themselves in a folder: no temporary file left.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Sorted, so the result can be compared with a fixed vector.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The exact line the program writes for its scheme.
constexpr const char* kOurs = "x-scheme-handler/sayloom=com.kemro.quiblet.desktop;";

struct ListCase {
  const char* name;
  // Lays out mimeapps.list (nothing: missing); returns the file whose
  // content is checked (the list itself, or the end of its links).
  std::function<fs::path(RealXdg&)> lay_out;
  std::string expected;  // that file's content afterwards
  bool written;          // whether that file may be replaced at all
  // Paths here are relative to the temporary directory.
  std::vector<std::string> links;  // paths (under the temp dir) that must stay links
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// The first line ends in CRLF and the rest in LF; there are spaces around an equals sign, an
// indented comment and blank lines. All of this must come back unchanged.
const std::string kUserList =
    "# my associations\r\n"
    "[Added Associations]\n"
    "x-scheme-handler/sayloom=other.desktop;\n"
    "text/plain=gedit.desktop;\n"
    "\n"
    "[Default Applications]\n"
    "text/html = firefox.desktop\n"
    "  # keep me\n"
    "x-scheme-handler/mailto=thunderbird.desktop;\n"
    "\n"
    "[Removed Associations]\n"
    "image/png=eog.desktop";  // no final line end

class MimeAppsOnDisk : public ::testing::TestWithParam<ListCase> {};

TEST_P(MimeAppsOnDisk, WritesOnlyOurLineAndOnlyWhenNeeded) {
  const ListCase& c = GetParam();
  RealXdg x;
  fs::path checked = c.lay_out(x);
  // Taken before registering; for a missing file the state is all zeros.
  const FileState before = state_of(checked);
  ASSERT_TRUE(x.register_scheme().ok());

  EXPECT_EQ(read_file(checked), c.expected);
  const FileState after = state_of(checked);
  // A file that needs no change must keep both its inode and its time stamp, down to the
  // nanosecond.
  if (!c.written) {
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  } else if (before.inode != 0) {
    EXPECT_EQ(after.mode, before.mode);  // the replaced file keeps its mode
  }
  for (const auto& link : c.links) EXPECT_TRUE(state_of(x.dir.path() / link).is_link) << link;
  // The folder checked is the one holding the final target, so a leftover temporary file there
  // would show.
  for (const auto& name : RealXdg::names_in(checked.parent_path())) EXPECT_EQ(name.find(".tmp"), std::string::npos);

  // Once the entry is there, a second start writes nothing.
  const FileState settled = state_of(checked);
  ASSERT_TRUE(x.register_scheme().ok());
  EXPECT_EQ(state_of(checked).inode, settled.inode);
  EXPECT_EQ(state_of(checked).mtime.tv_nsec, settled.mtime.tv_nsec);
  EXPECT_EQ(state_of(checked).mtime.tv_sec, settled.mtime.tv_sec);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MimeAppsOnDisk,
    ::testing::Values(
        ListCase{"missing",
                 [](RealXdg& x) { return x.list(); },
                 std::string("[Default Applications]\n") + kOurs + "\n",
                 true,
                 {}},
        ListCase{"other_groups_and_entries_kept_byte_for_byte",
                 [](RealXdg& x) {
                   // Mode 0600 is set so the mode-keeping check has a value other than the default
                   // to compare.
                   write_file(x.list(), kUserList, 0600);
                   return x.list();
                 },
                 "# my associations\r\n"
                 "[Added Associations]\n"
                 "x-scheme-handler/sayloom=other.desktop;\n"
                 "text/plain=gedit.desktop;\n"
                 "\n"
                 "[Default Applications]\n"
                 "text/html = firefox.desktop\n"
                 "  # keep me\n"
                 "x-scheme-handler/mailto=thunderbird.desktop;\n" +
                     std::string(kOurs) +
                     "\n"
                     "\n"
                     "[Removed Associations]\n"
                     "image/png=eog.desktop",
                 true,
                 {}},
        ListCase{"another_default_replaced_in_its_place",
                 [](RealXdg& x) {
                   // Two defaults for the scheme, CRLF endings: the expected text keeps the first
                   // one's place with our value and drops the later one.
                   write_file(x.list(),
                              "[Default Applications]\r\nx-scheme-handler/sayloom=old.desktop;\r\n"
                              "text/html=firefox.desktop\r\nx-scheme-handler/sayloom=older.desktop\r\n");
                   return x.list();
                 },
                 std::string("[Default Applications]\r\n") + kOurs +
                     "\r\ntext/html=firefox.desktop\r\n",
                 true,
                 {}},
        ListCase{"already_ours_is_not_touched",
                 [](RealXdg& x) {
                   // Spaces around the equals sign still count as our entry, so the file must not
                   // be touched at all.
                   write_file(x.list(), std::string("[Default Applications]\ntext/html=firefox.desktop\n") +
                                            "x-scheme-handler/sayloom = com.kemro.quiblet.desktop;\n# end");
                   return x.list();
                 },
                 "[Default Applications]\ntext/html=firefox.desktop\n"
                 "x-scheme-handler/sayloom = com.kemro.quiblet.desktop;\n# end",
                 false,
                 {}},
        ListCase{"a_chain_of_links_stays_and_its_end_is_updated",
                 [](RealXdg& x) {
                   // cfg/mimeapps.list -> ../dotfiles/mimeapps.list -> <abs>/repo/mimeapps.list
                   const fs::path repo = x.dir.path() / "repo" / "mimeapps.list";
                   // Mode 0640 on the final target; the written file must keep it.
                   write_file(repo, "[Added Associations]\ntext/plain=gedit.desktop;\n", 0640);
                   fs::create_directories(x.dir.path() / "dotfiles");
                   fs::create_symlink(repo, x.dir.path() / "dotfiles" / "mimeapps.list");
                   fs::create_directories(x.cfg);
                   // The first link is relative to cfg and the second is absolute, so both kinds
                   // have to be followed.
                   fs::create_symlink("../dotfiles/mimeapps.list", x.list());
                   return repo;
                 },
                 std::string("[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n") +
                     kOurs + "\n",
                 true,
                 {"cfg/mimeapps.list", "dotfiles/mimeapps.list"}},
        ListCase{"a_link_whose_end_is_missing_creates_that_file",
                 [](RealXdg& x) {
                   fs::create_directories(x.cfg);
                   fs::create_directories(x.dir.path() / "repo");
                   // The link points to a file that does not exist yet; the program creates that
                   // file and the link stays.
                   fs::create_symlink(x.dir.path() / "repo" / "mimeapps.list", x.list());
                   return x.dir.path() / "repo" / "mimeapps.list";
                 },
                 std::string("[Default Applications]\n") + kOurs + "\n",
                 true,
                 {"cfg/mimeapps.list"}}),
    ::testing::PrintToStringParamName());

// Makes a file refuse to be replaced, as `chattr +i` does (which binds root
// too); without the right to set that flag, a folder without write access
// does the same for anyone but root.
class RefusedReplacement {
 public:
  // Setting the immutable flag needs a privilege the test may lack, in which case the ioctl fails
  // and immutable_ stays false.
  explicit RefusedReplacement(const fs::path& file) : file_(file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    // Root ignores folder permissions, so the fallback is only tried for other users.
    if (!immutable_ && ::geteuid() != 0) read_only_folder_ = ::chmod(file.parent_path().c_str(), 0500) == 0;
  }
  ~RefusedReplacement() {
    if (immutable_) {
      const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    // Write access comes back so the temporary directory can remove its entries.
    if (read_only_folder_) ::chmod(file_.parent_path().c_str(), 0700);
  }
  RefusedReplacement(const RefusedReplacement&) = delete;
  RefusedReplacement& operator=(const RefusedReplacement&) = delete;
  // When neither way worked, the test using this is skipped.
  bool in_force() const { return immutable_ || read_only_folder_; }

 private:
  fs::path file_;
  bool immutable_ = false;
  bool read_only_folder_ = false;
};

TEST(MimeAppsOnDisk, ARefusedReplacementNamesTheFileAndLeavesItAsItWas) {
  RealXdg x;
  write_file(x.list(), "[Default Applications]\r\ntext/html=firefox.desktop\r\n");
  RefusedReplacement refused(x.list());
  // The guard stays alive until the end of the test and lifts the refusal on leaving.
  if (!refused.in_force()) GTEST_SKIP() << "neither an immutable file nor a read-only folder can be made here";
  auto r = x.register_scheme();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "write " + x.list().string());
  EXPECT_EQ(read_file(x.list()), "[Default Applications]\r\ntext/html=firefox.desktop\r\n");
  // A failed replacement must not leave its temporary file next to the list.
  EXPECT_EQ(RealXdg::names_in(x.cfg), std::vector<std::string>{"mimeapps.list"});
}

// A loop of links leads to no file: an error, and nothing is written.
TEST(MimeAppsOnDisk, ALoopOfLinksIsAnErrorAndStays) {
  RealXdg x;
  fs::create_directories(x.cfg);
  // loop-a and loop-b point at each other and the list points into that loop, so resolving it
  // never reaches a file.
  fs::create_symlink("loop-b", x.cfg / "loop-a");
  fs::create_symlink("loop-a", x.cfg / "loop-b");
  fs::create_symlink("loop-a", x.list());
  EXPECT_FALSE(x.register_scheme().ok());
  // No new name appears and the list is still a link.
  EXPECT_EQ(RealXdg::names_in(x.cfg), (std::vector<std::string>{"loop-a", "loop-b", "mimeapps.list"}));
  EXPECT_TRUE(state_of(x.list()).is_link);
}

// The entries the program owns: written through links, and not at all when
// they already say what the program would write.
TEST(OwnedEntriesOnDisk, AreWrittenThroughLinksAndOnlyWhenTheyDiffer) {
  RealXdg x;
  XdgAutostart autostart(x.env, x.files, x.identity);
  ASSERT_TRUE(x.register_scheme().ok());
  ASSERT_TRUE(autostart.enable().ok());
  const std::string entry_text = read_file(x.entry());
  const std::string autostart_text = read_file(x.autostart_entry());
  ASSERT_THAT(entry_text, ::testing::HasSubstr("MimeType=x-scheme-handler/sayloom;\n"));
  ASSERT_THAT(autostart_text, ::testing::HasSubstr("X-GNOME-Autostart-enabled=true\n"));

  // Identical content: the same files stay (inode and time stamp).
  write_file(x.entry(), entry_text);
  write_file(x.autostart_entry(), autostart_text);
  const FileState entry_before = state_of(x.entry());
  const FileState autostart_before = state_of(x.autostart_entry());
  ASSERT_TRUE(x.register_scheme().ok());
  ASSERT_TRUE(autostart.enable().ok());
  for (auto [path, before] : {std::pair{x.entry(), entry_before}, std::pair{x.autostart_entry(), autostart_before}}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(state_of(path).inode, before.inode);
    EXPECT_EQ(state_of(path).mtime.tv_sec, before.mtime.tv_sec);
  }

  // Kept in a repository and linked into place, with an older content: the
  // links stay, the files they lead to get the new content and keep their mode.
  for (const fs::path& path : {x.entry(), x.autostart_entry()}) {
    SCOPED_TRACE(path.string());
    // Builds the file name from the entry's name with its extension replaced by the folder's name:
    // com.kemro.quiblet.desktop in autostart becomes repo/com.kemro.quiblet.autostart.
    const fs::path kept = x.dir.path() / "repo" / path.filename().replace_extension(path.parent_path().filename().string());
    write_file(kept, "[Desktop Entry]\nName=Old\n", 0600);
    fs::remove(path);
    fs::create_symlink(kept, path);
  }
  ASSERT_TRUE(x.register_scheme().ok());
  ASSERT_TRUE(autostart.enable().ok());
  for (auto [path, text] : {std::pair{x.entry(), entry_text}, std::pair{x.autostart_entry(), autostart_text}}) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(state_of(path).is_link);
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(state_of(path).mode, 0600u);
  }
  // Switching start at login off removes the link, not the user's file.
  ASSERT_TRUE(autostart.disable().ok());
  // symlink_status does not follow the link, so this shows the link itself is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(x.autostart_entry())));
  // The file the link led to is still there with the content last written through it.
  EXPECT_EQ(read_file(x.dir.path() / "repo" / "com.kemro.quiblet.autostart"), autostart_text);
}

}  // namespace real

}  // namespace
}  // namespace sayloom::platform::xdg
