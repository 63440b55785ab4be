/*
 * Tests the single-value channel made by oneshot<T>(), which returns a sender and a receiver. The
 * value is read in three ways: awaited through a coroutine on a Runtime, waited for on a plain
 * thread with recv_blocking, or polled with try_recv. The tests cover a value sent before or after
 * the receiver waits, and a sender dropped unsent, which gives the receiver "channel closed". They
 * also check that a send fails once the receiver is gone or a value was already sent, and that
 * is_closed follows the receiver's drop.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "runtime/rt.hpp"
#include "test_support.hpp"

namespace sayloom::rt {
namespace {

TEST(Oneshot, ValueSentBeforeOrAfterTheReceiverWaits) {
  Runtime runtime(2);
  {
    auto [tx, rx] = oneshot<std::string>();
    // Sent before anyone awaits recv, so the channel has to keep the value until the receive
    // comes.
    ASSERT_TRUE(tx.send("early").ok());
    auto got = runtime.block_on(rx.recv());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "early");
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    std::promise<Result<std::string>> received;
    auto result = received.get_future();
    // The receiving task starts first, so it may already be waiting when the send below happens.
    runtime.spawn(
        "receiver",
        [](OneshotReceiver<std::string> r, std::promise<Result<std::string>> p) -> Task<void> {
          p.set_value(co_await r.recv());
        }(std::move(rx), std::move(received)));
    ASSERT_TRUE(tx.send("late").ok());
    // Blocks the test thread until the task fills the promise.
    auto got = result.get();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "late");
  }
}

TEST(Oneshot, SenderDroppedWithoutSendingClosesTheChannel) {
  Runtime runtime(2);
  auto [tx, rx] = oneshot<int>();
  std::promise<Result<int>> received;
  auto result = received.get_future();
  runtime.spawn("receiver", [](OneshotReceiver<int> r, std::promise<Result<int>> p) -> Task<void> {
    p.set_value(co_await r.recv());
  }(std::move(rx), std::move(received)));
  { auto dropped = std::move(tx); }
  auto got = result.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "channel closed");
}

TEST(Oneshot, SendFailsOnAClosedChannelWithTheExactMessage) {
  struct Case {
    const char* what;
    bool drop_receiver;
    bool send_twice;
  };
  // Two ways for a channel to read as closed to the sender: the receiver was destroyed, or one
  // value was already sent.
  for (const Case& c : {Case{"receiver gone", true, false}, Case{"second send", false, true}}) {
    SCOPED_TRACE(std::string(c.what));
    auto [tx, rx] = oneshot<int>();
    if (c.drop_receiver) {
      auto dropped = std::move(rx);
    }
    if (c.send_twice) {
      ASSERT_TRUE(tx.send(1).ok());
    }
    auto sent = tx.send(2);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(), "sending on a closed channel");
    // Formatting the error with fmt gives just its message, so it can be embedded in a longer
    // line.
    EXPECT_EQ(fmt::format("send to hotkey thread: {}", sent.error()),
              "send to hotkey thread: sending on a closed channel");
  }
}

TEST(Oneshot, BlockingAndPollingReceives) {
  auto [tx, rx] = oneshot<int>();
  // Nothing sent and sender alive: try_recv gives an empty optional, not an error.
  EXPECT_FALSE(rx.try_recv().has_value());
  // The lambda is mutable because send is called on the captured sender; its Result is ignored.
  std::thread sender([tx = std::move(tx)]() mutable { (void)tx.send(7); });
  auto got = rx.recv_blocking();
  sender.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 7);
  // Received once: afterwards the channel reads as closed.
  auto again = rx.try_recv();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->ok());

  auto [tx2, rx2] = oneshot<int>();
  EXPECT_FALSE(tx2.is_closed());
  { auto dropped = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
}

TEST(Oneshot, BlockingReceiveSeesADroppedSender) {
  auto [tx, rx] = oneshot<std::monostate>();
  // The sender is destroyed on another thread; recv_blocking must wake on the close as well as on
  // a value.
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto got = rx.recv_blocking();
  dropper.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "channel closed");
}

}  // namespace
}  // namespace sayloom::rt
