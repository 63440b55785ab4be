/*
 * Checks the shell's core pieces one behaviour at a time: the event bus's listener order,
 * re-entrant listen and emit calls and sink failures; the one-shot settling of a command reply
 * across copies and threads; which URLs may be handed to the desktop opener; that shared state
 * keeps its first registration; and the JSON parser that reports keys given more than once. Each
 * test builds its objects locally and observes them only through recorded strings, counters or
 * return values, so no test depends on another.
 */
#include "platform/events.hpp"
#include "platform/invoke.hpp"
#include "platform/json_repeats.hpp"
#include "platform/managed_state.hpp"
#include "platform/opener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace sayloom::platform {
namespace {

using ::testing::ElementsAre;

// Both listeners for the emitted event run in the order they were registered, the listener for
// "other" is skipped, and only then does the sink given to the constructor see the event and its
// payload.
TEST(EventBus, NativeListenersRunSynchronouslyInOrderThenThePages) {
  std::vector<std::string> seen;
  EventBus bus([&](std::string_view event, const nlohmann::json& payload) -> Result<void> {
    seen.push_back("page " + std::string(event) + " " + payload.dump());
    return ok();
  });
  bus.listen("deep-link://new-url", [&](const nlohmann::json& p) { seen.push_back("first " + p.dump()); });
  bus.listen("other", [&](const nlohmann::json&) { seen.push_back("other"); });
  bus.listen("deep-link://new-url", [&](const nlohmann::json&) { seen.push_back("second"); });
  ASSERT_TRUE(bus.emit("deep-link://new-url", nlohmann::json::array({"sayloom://x"})).ok());
  EXPECT_THAT(seen, ElementsAre(R"(first ["sayloom://x"])", "second", R"(page deep-link://new-url ["sayloom://x"])"));
}

// The id is assigned before any emit, so the callback, which captures it by reference, unlistens
// itself. The first emit counts a = 1, removes the listener and emits "f" from inside the callback
// (b = 1). The second emit finds no listener left, so both counters stay at 1.
TEST(EventBus, ListenersMayUnlistenAndEmitWhileRunning) {
  EventBus bus;
  int a = 0;
  int b = 0;
  ListenerId id = 0;
  id = bus.listen("e", [&](const nlohmann::json&) {
    ++a;
    bus.unlisten(id);
    (void)bus.emit("f", nullptr);
  });
  bus.listen("f", [&](const nlohmann::json&) { ++b; });
  ASSERT_TRUE(bus.emit("e", nullptr).ok());
  ASSERT_TRUE(bus.emit("e", nullptr).ok());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

// The sink's error comes back from emit unchanged.
TEST(EventBus, ASinkFailureIsTheEmitResult) {
  EventBus bus([](std::string_view, const nlohmann::json&) -> Result<void> { return Error("loop gone"); });
  auto r = bus.emit("x", 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "loop gone");
}

// The copy shares the original's state: its resolve is sent, the later reject on the original is
// dropped, yet the original reports settled. A reply destroyed while unsettled sends a rejection,
// so exactly two sends arrive, in this order.
TEST(InvokeReply, SettlesOnceAndRejectsWhenDroppedUnsettled) {
  std::vector<std::pair<bool, nlohmann::ordered_json>> sent;
  auto sender = [&](bool ok, nlohmann::ordered_json v) { sent.emplace_back(ok, std::move(v)); };
  {
    InvokeReply reply(sender);
    InvokeReply copy = reply;
    copy.resolve("first");
    reply.reject("second");
    EXPECT_TRUE(reply.settled());
  }
  { InvokeReply lost(sender); }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(true, nlohmann::ordered_json("first")));
  EXPECT_EQ(sent[1], std::make_pair(false, nlohmann::ordered_json("command reply dropped")));
}

// Eight threads each hold their own copy and race to resolve it; the sender still runs exactly
// once.
TEST(InvokeReply, OnlyOneOfManyThreadsSettles) {
  std::atomic<int> sends{0};
  InvokeReply reply([&](bool, nlohmann::ordered_json) { ++sends; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { reply.resolve(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sends.load(), 1);
}

// Only http and https (scheme in any case), mailto and tel with something after the scheme pass.
// Other schemes, an empty body, embedded space or newline, and a leading dash are all refused.
TEST(OpenableUrls, OnlyWebMailAndTelephoneAddresses) {
  for (const char* url : {"https://example.invalid/connect-app", "HTTP://example.invalid", "mailto:a@b.c",
                          "tel:+4930123", "https://x.invalid/a?b=c&d=e#f"}) {
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "sayloom://auth?token=x", "sayloom-ui://localhost/x",
                          "data:text/html,x", "https:", "http:/x", "mailto:", "", "ftp://x", "https://x y",
                          "https://x\nhttps://y", "smb://host/share", "-https://x"}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
  }
}

struct Thing {
  int n = 0;
};

// The second manage() of the same type returns false and leaves the first object in place, so
// get() still sees n == 1.
TEST(ManagedState, TheFirstRegistrationStays) {
  ManagedState state;
  EXPECT_EQ(state.try_get<Thing>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<Thing>(Thing{1})));
  EXPECT_FALSE(state.manage(std::make_shared<Thing>(Thing{2})));
  EXPECT_EQ(state.get<Thing>().n, 1);
}

// The pattern is a regular expression, so the parentheses are escaped; it requires the abort
// message to name the type within this namespace.
TEST(ManagedStateDeathTest, LookupBeforeRegistrationStopsTheProcess) {
  ManagedState state;
  EXPECT_DEATH((void)state.get<Thing>(), "state\\(\\) called before manage\\(\\) for sayloom::platform::");
}

// Every extra occurrence of a key adds one path, so three "a" keys give two entries, and the last
// value is the one kept. Array elements appear as their index in decimal. The expected dumps list
// keys in sorted order, because that is the order nlohmann::json keeps and prints.
TEST(JsonRepeats, NotesEveryKeyGivenTwiceAtAnyDepthAndKeepsTheLastValue) {
  struct Case {
    const char* text;
    std::vector<KeyPath> repeated;
    const char* value;  // as nlohmann keeps it
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", {}, R"({"a":1,"b":2})"},
      {R"({"a":1,"a":2})", {{"a"}}, R"({"a":2})"},
      {R"({"a":1,"a":2,"a":3})", {{"a"}, {"a"}}, R"({"a":3})"},
      {R"({"args":{"newConfig":{"preset":"fast","language":"en","preset":"quality"}}})",
       {{"args", "newConfig", "preset"}}, R"({"args":{"newConfig":{"language":"en","preset":"quality"}}})"},
      {R"({"args":{"accelerator":"F8","accelerator":"F9"}})", {{"args", "accelerator"}},
       R"({"args":{"accelerator":"F9"}})"},
      // Array positions count every element before, whatever its kind.
      {R"({"l":[1,{"x":0},[2],{"y":1,"y":2}]})", {{"l", "3", "y"}}, R"({"l":[1,{"x":0},[2],{"y":2}]})"},
      // The same key in different objects is no repeat; an object's keys
      // start afresh after a nested one.
      {R"({"o":{"k":1},"p":{"k":2,"q":{"k":3}},"k":4})", {}, R"({"k":4,"o":{"k":1},"p":{"k":2,"q":{"k":3}}})"},
      {R"({"o":{"k":{"k":1,"k":2}},"o":{}})", {{"o", "k", "k"}, {"o"}}, R"({"o":{}})"},
      {R"([{"a":1},{"a":2,"a":3}])", {{"1", "a"}}, R"([{"a":1},{"a":3}])"},
      {R"("text")", {}, R"("text")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_noting_repeats(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->repeated, c.repeated);
    EXPECT_EQ(parsed->value.dump(), c.value);
  }
  // Empty text, unclosed or trailing-comma input, a missing value and a second document after the
  // first all yield no value.
  for (const char* bad : {"", "{", R"({"a":1,"a":})", "[1,]", "{} {}"}) {
    EXPECT_FALSE(parse_noting_repeats(bad).has_value()) << bad;
  }
  // Only paths whose first key equals "args" exactly are kept, with that key removed; the bare
  // "args" path has nothing left and "argsx" does not match.
  EXPECT_EQ(paths_inside({{"args", "newConfig", "preset"}, {"args"}, {"kind"}, {"argsx", "a"}}, "args"),
            std::vector<KeyPath>({{"newConfig", "preset"}}));
}

}  // namespace
}  // namespace sayloom::platform
