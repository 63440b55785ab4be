/*
 * Tests the Linux single-instance mechanism: the byte format a later start sends, where the
 * per-user instance directory lies and how its permissions are checked, the hand-over over a
 * socket from a later start to the running one, and the refusal of a connection from another uid.
 * The first acquire_instance on a directory yields an InstanceLock, and later ones yield
 * Secondary. The running side polls serve_one, and forward_to_primary returns only after the
 * callback has run. After release, the next acquire_instance becomes the running instance again.
 */
#include "platform/linux/single_instance/single_instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace sayloom::platform::linux_si {
namespace {

// Makes a unique directory under /tmp when built and removes it recursively when destroyed,
// ignoring errors so that teardown cannot throw.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/si-test-XXXXXX";  // short: socket paths are limited to 108 bytes
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TEST(SingleInstanceMessage, RoundTripsAnyBytesAndRejectsDamage) {
  // Argv holds an embedded NUL, a 0xff byte and an empty string, and cwd holds a space, so the
  // format has to carry arbitrary bytes and empty items.
  SecondStart start{{"/usr/bin/sayloom", "sayloom://auth?token=a&email=b", std::string("x\0y\xff", 4), ""},
                    "/home/u/dir with blank"};
  auto bytes = encode_message(start);
  auto back = decode_message(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->argv, start.argv);
  EXPECT_EQ(back->cwd, start.cwd);
  // Every prefix tried (0, 3, 8 and one byte short) and one extra trailing byte must fail, so
  // decode accepts only input that ends exactly where the message ends.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{8}, bytes.size() - 1}) {
    EXPECT_FALSE(decode_message(std::string_view(bytes).substr(0, cut)).ok()) << cut;
  }
  EXPECT_FALSE(decode_message(bytes + "x").ok());
  std::string huge_count = "SLIH\xff\xff\xff\x7f";
  EXPECT_FALSE(decode_message(huge_count).ok());
}

// An absolute runtime directory gives runtime/identifier; nullopt or a relative one falls back to
// /tmp/identifier-uid, so ("relative", "id", 5) gives /tmp/id-5.
TEST(SingleInstanceDir, DerivedFromTheIdentifierAndCheckedForSafety) {
  EXPECT_EQ(instance_dir(std::string("/run/user/1000"), "com.kemro.quiblet", 1000),
            std::filesystem::path("/run/user/1000/com.kemro.quiblet"));
  EXPECT_EQ(instance_dir(std::nullopt, "com.kemro.quiblet", 1000), std::filesystem::path("/tmp/com.kemro.quiblet-1000"));
  EXPECT_EQ(instance_dir(std::string("relative"), "id", 5), std::filesystem::path("/tmp/id-5"));

  TempDir tmp;
  auto dir = tmp.path / "app";
  // A fresh directory is created with mode 0700; after it is widened to 0755 it is refused, as are
  // a different expected owner and a symlink to an accepted directory.
  ASSERT_TRUE(ensure_private_dir(dir, ::getuid()).ok());
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(ensure_private_dir(dir, ::getuid()).ok());
  EXPECT_FALSE(ensure_private_dir(dir, ::getuid() + 1).ok());
  auto link = tmp.path / "link";
  std::filesystem::create_directory_symlink(dir, link);
  EXPECT_FALSE(ensure_private_dir(link, ::getuid()).ok());
}

TEST(SingleInstance, ALaterStartHandsOverAndWaitsForTheCallback) {
  TempDir tmp;
  auto dir = tmp.path / "app";
  auto first = acquire_instance(dir);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));
  auto& lock = *std::get<std::unique_ptr<InstanceLock>>(*first);

  auto second = acquire_instance(dir);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(std::holds_alternative<Secondary>(*second));

  std::atomic<bool> callback_returned{false};
  Result<void> forwarded = Error("not run");
  // Forwarding runs on its own thread because it blocks until the acknowledgement, while this
  // thread has to keep calling serve_one.
  std::thread later([&] {
    forwarded = forward_to_primary(dir, SecondStart{{"sayloom", "--x"}, "/work"});
    // The acknowledgement comes only after the callback returned.
    EXPECT_TRUE(callback_returned.load());
  });
  std::vector<SecondStart> received;
  // Serve until the one hand-over arrived (the socket is non-blocking).
  while (received.empty()) {
    // serve_one must return ok when no connection is pending, since the loop keeps calling it
    // until the hand-over lands.
    ASSERT_TRUE(lock.serve_one([&](const SecondStart& s) {
                      received.push_back(s);
                      callback_returned = true;
                    }).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  later.join();
  EXPECT_TRUE(forwarded.ok());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_THAT(received[0].argv, ::testing::ElementsAre("sayloom", "--x"));
  EXPECT_EQ(received[0].cwd, "/work");

  struct stat st{};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // After the exit clean-up a new start becomes the running instance.
  lock.release();
  // Once released, the same directory can be acquired again as the running instance.
  auto again = acquire_instance(dir);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*again));
}

TEST(SingleInstance, AnotherUsersConnectionIsDroppedUnread) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir tmp;
  auto dir = tmp.path / "app";
  auto first = acquire_instance(dir);
  ASSERT_TRUE(first.ok());
  auto& lock = *std::get<std::unique_ptr<InstanceLock>>(*first);
  // Open the way on purpose so that only the peer check stands.
  ::chmod(tmp.path.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "instance.sock").c_str(), 0777);

  // The child drops to uid and gid 65534 before forwarding; exit 2 means the drop failed and exit
  // 1 means forwarding failed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto r = forward_to_primary(dir, SecondStart{{"sayloom", "sayloom://auth?token=stolen"}, "/"},
                                std::chrono::seconds(5));
    ::_exit(r.ok() ? 0 : 1);
  }
  bool called = false;
  Result<void> served = ok();
  // Polls until serve_one first fails or 5000 tries have passed, about as long as the child's 5 s
  // timeout.
  for (int i = 0; i < 5000 && served.ok(); ++i) {
    served = lock.serve_one([&](const SecondStart&) { called = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(called);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().message(), "hand-over from uid 65534 refused");
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the other user was not acknowledged
}

}  // namespace
}  // namespace sayloom::platform::linux_si
