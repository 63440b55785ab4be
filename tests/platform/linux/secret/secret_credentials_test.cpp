// SecretServiceCredentials against gnome-keyring. Each test process re-runs
// itself inside its own `dbus-run-session` with a private HOME and
// XDG_RUNTIME_DIR and an unlocked gnome-keyring (secrets component only), so
// tests never touch the user's keyring and may run in parallel.
#include "platform/linux/secret/secret_credentials.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
constexpr const char* kInSessionVar = "SAYLOOM_TEST_SECRET_SESSION";
}  // namespace

namespace sayloom::platform::linux_secret {
namespace {

// GLib keeps its session-bus connection for the life of the process, so the
// test without a bus needs a process of its own (ctest runs each test so).
bool g_bus_used = false;

class SecretServiceStore : public ::testing::Test {
 protected:
  SecretServiceStore() { g_bus_used = true; }
};

// Stores raw bytes under the entry's attributes, bypassing the store's checks.
void store_raw(const std::string& bytes) {
  static const SecretSchema schema = {"org.sayloom.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                                    &error, "service", "Sayloom", "user", "app-jwt", nullptr);
  secret_value_unref(value);
  ASSERT_EQ(error, nullptr) << error->message;
}

TEST_F(SecretServiceStore, StoreReadReplaceRemove) {
  SecretServiceCredentials store;
  ASSERT_TRUE(store.open("Sayloom", "app-jwt").ok());
  EXPECT_FALSE(store.open("", "app-jwt").ok());

  Result<std::optional<std::string>> none = store.read("Sayloom", "app-jwt");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);

  const std::string token("eyJ.\xC3\xBC.\0x", 9);  // non-ASCII and a NUL byte survive
  ASSERT_TRUE(store.write("Sayloom", "app-jwt", "first").ok());
  ASSERT_TRUE(store.write("Sayloom", "app-jwt", token).ok());
  EXPECT_EQ(store.read("Sayloom", "app-jwt").value(), std::optional<std::string>(token));
  // Another user name is another entry.
  EXPECT_EQ(store.read("Sayloom", "other").value(), std::nullopt);

  EXPECT_EQ(store.remove("Sayloom", "app-jwt").value(), true);
  EXPECT_EQ(store.remove("Sayloom", "app-jwt").value(), false);
  EXPECT_EQ(store.read("Sayloom", "app-jwt").value(), std::nullopt);

  ASSERT_TRUE(store.write("Sayloom", "app-jwt", "").ok());  // the empty token is a token
  EXPECT_EQ(store.read("Sayloom", "app-jwt").value(), std::optional<std::string>(""));
}

TEST_F(SecretServiceStore, SecretThatIsNotTextCannotBeRead) {
  store_raw("bad \xff\xfe bytes");
  SecretServiceCredentials store;
  Result<std::optional<std::string>> r = store.read("Sayloom", "app-jwt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Secret Service: the stored secret is not valid UTF-8 text");
  EXPECT_FALSE(store.write("Sayloom", "app-jwt", "bad \xff").ok());
}

void lock_every_collection() {
  GError* error = nullptr;
  ::SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  gint count = secret_service_lock_sync(service, collections, nullptr, &locked, &error);
  ASSERT_EQ(error, nullptr);
  ASSERT_GT(count, 0);
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

// A locked keyring: its unlock prompt cannot even be shown here (no
// display). Every operation is an error; none pretends that nothing is stored.
TEST_F(SecretServiceStore, LockedKeyringGivesErrors) {
  SecretServiceCredentials store(std::chrono::milliseconds(20'000), std::chrono::milliseconds(20'000));
  ASSERT_TRUE(store.write("Sayloom", "app-jwt", "tok").ok());
  lock_every_collection();

  Result<std::optional<std::string>> read = store.read("Sayloom", "app-jwt");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message().rfind("Secret Service: ", 0), 0u);
  Result<void> write = store.write("Sayloom", "app-jwt", "new");
  ASSERT_FALSE(write.ok());
  Result<bool> remove = store.remove("Sayloom", "app-jwt");
  ASSERT_FALSE(remove.ok());  // not "nothing to remove": the token is still there
}

// The unlock prompt shows on a display and nobody answers it: the call ends
// with an error once its time bound has passed instead of hanging.
TEST_F(SecretServiceStore, UnansweredUnlockPromptIsBounded) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t xvfb = ::fork();
  if (xvfb == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[32] = {};
  ASSERT_GT(::read(fds[0], buf, sizeof buf - 1), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(std::atoi(buf));

  // The prompter is started by the bus: give the bus the display.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr);
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&env, "{ss}", "DISPLAY", display.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_object_unref(bus);

  SecretServiceCredentials store(std::chrono::milliseconds(2000));
  ASSERT_TRUE(store.write("Sayloom", "app-jwt", "tok").ok());
  lock_every_collection();
  Result<std::optional<std::string>> read = store.read("Sayloom", "app-jwt");
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  ::close(fds[0]);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message().rfind("Secret Service: no answer within 2 s", 0), 0u)
      << read.error().message();
}

// No session bus at all: errors, at once.
TEST(SecretServiceAbsent, NoBusGivesErrors) {
  if (g_bus_used) GTEST_SKIP() << "run alone: this process already talked to a bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  SecretServiceCredentials store;
  Result<std::optional<std::string>> read = store.read("Sayloom", "app-jwt");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message().rfind("Secret Service: ", 0), 0u);
  EXPECT_FALSE(store.write("Sayloom", "app-jwt", "t").ok());
  EXPECT_FALSE(store.remove("Sayloom", "app-jwt").ok());
}

}  // namespace
}  // namespace sayloom::platform::linux_secret

// Daemons that D-Bus activates inside the private session (gnome-keyring) may
// outlive it. They must neither keep the test runner's output pipe open nor
// stay behind: the session writes into a pipe of ours, and whatever still runs
// with our private runtime folder afterwards is ended.
namespace {

void forward_until_exit(int read_fd, pid_t child, int& status) {
  char buffer[4096];
  for (;;) {
    pollfd pfd{read_fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) > 0) {
      const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
      if (n > 0) {
        (void)!::write(STDOUT_FILENO, buffer, static_cast<size_t>(n));
        continue;
      }
    }
    if (::waitpid(child, &status, WNOHANG) == child) break;
  }
  ::fcntl(read_fd, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) {
    (void)!::write(STDOUT_FILENO, buffer, static_cast<size_t>(n));
  }
}

std::vector<pid_t> daemons_using(const std::string& runtime_dir) {
  const std::string marker = "XDG_RUNTIME_DIR=" + runtime_dir;
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string vars((std::istreambuf_iterator<char>(environ)), {});
    if (vars.find(marker + '\0') != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Ends them and waits until they are gone: a keyring daemon still shutting
// down keeps writing (and removing) files in the folder that is removed next.
void end_daemons_using(const std::string& runtime_dir) {
  for (pid_t pid : daemons_using(runtime_dir)) ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && !daemons_using(runtime_dir).empty(); ++i) {
    if (i == 50) {
      for (pid_t pid : daemons_using(runtime_dir)) ::kill(pid, SIGKILL);
    }
    ::usleep(20'000);
  }
}

}  // namespace

// Re-runs this process inside a private D-Bus session with an unlocked
// gnome-keyring, unless it already is there or gtest only lists the tests.
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
  if (!listing && std::getenv(kInSessionVar) == nullptr) {
    namespace fs = std::filesystem;
    const fs::path home =
        fs::temp_directory_path() / ("sayloom-secret-" + std::to_string(::getpid()));
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    ::setenv(kInSessionVar, "1", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::unsetenv("DISPLAY");
    const std::string script =
        "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "
        "\"$0\" \"$@\"";
    std::vector<const char*> args = {"dbus-run-session", "--", "sh", "-c", script.c_str()};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execvp("dbus-run-session", const_cast<char* const*>(args.data()));
      ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    forward_until_exit(out[0], child, status);
    ::close(out[0]);
    end_daemons_using((home / "runtime").string());
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
