/*
 * Exercises channels with several senders and one receiver. Values arrive in send order, a receive
 * ends with nullopt once every Sender copy is destroyed, and each thread's own order holds when
 * threads send at once. A send fails after the receiver closes or is dropped, and receives can
 * also poll or block outside any task.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/rt.hpp"
#include "test_support.hpp"

namespace sayloom::rt {
namespace {

// recv yields an empty optional only after all senders are gone, which is what ends the loop.
Task<std::vector<int>> drain(Receiver<int> rx) {
  std::vector<int> got;
  while (auto v = co_await rx.recv()) got.push_back(*v);
  co_return got;
}

TEST(Channel, DeliversInOrderThenEndsWhenAllSendersAreGone) {
  Runtime runtime(2);
  auto [tx, rx] = channel<int>();
  std::promise<std::vector<int>> received;
  auto result = received.get_future();
  runtime.spawn("drain", [](Receiver<int> r, std::promise<std::vector<int>> p) -> Task<void> {
    p.set_value(co_await drain(std::move(r)));
  }(std::move(rx), std::move(received)));
  {
    // Even values go through tx and odd values through copy, but all of them come from one thread,
    // so the received order is still 0 to 99.
    Sender<int> copy = tx;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE((i % 2 ? copy : tx).send(i).ok());
    { auto gone = std::move(tx); }
    // One sender still alive: the receiver keeps waiting.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
  }
  // Leaving the scope destroys copy, the last sender, and only then can drain finish.
  ASSERT_TRUE(testing::ready(result));
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(result.get(), expected);
}

TEST(Channel, ManyThreadsKeepTheirOwnOrder) {
  Runtime runtime(4);
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of tx, and the main copy is dropped, so the stream ends
    // once all four threads have finished.
    senders.emplace_back([t, tx = tx] {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(tx.send({t, i}).ok());
    });
  }
  { auto gone = std::move(tx); }
  auto last = runtime.block_on([](Receiver<std::pair<int, int>> r) -> Task<std::map<int, int>> {
    std::map<int, int> next;
    while (auto v = co_await r.recv()) {
      // next[t] is the index expected next from thread t, and a mismatch returns an empty map,
      // which then fails the final comparison.
      if (next[v->first] != v->second) co_return std::map<int, int>{};  // out of order
      next[v->first]++;
    }
    co_return next;
  }(std::move(rx)));
  for (auto& s : senders) s.join();
  EXPECT_EQ(last, (std::map<int, int>{{0, 500}, {1, 500}, {2, 500}, {3, 500}}));
}

TEST(Channel, SendAfterTheReceiverIsGoneFails) {
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "close()" : "dropped");
    auto [tx, rx] = channel<std::string>();
    // The message already queued does not keep the channel open for later sends.
    ASSERT_TRUE(tx.send("queued").ok());
    if (by_close) {
      rx.close();
    } else {
      auto gone = std::move(rx);
    }
    EXPECT_TRUE(tx.is_closed());
    auto sent = tx.send("late");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(), "sending on a closed channel");
  }
}

TEST(Channel, BlockingAndPollingReceives) {
  auto [tx, rx] = channel<int>();
  EXPECT_FALSE(rx.try_recv().has_value());
  ASSERT_TRUE(tx.send(1).ok());
  EXPECT_EQ(rx.try_recv(), 1);

  Runtime runtime(1);
  runtime.spawn("send later", [](Sender<int> s) -> Task<void> {
    co_await testing::yield();
    (void)s.send(2);
    (void)s.send(3);
  }(tx));
  EXPECT_EQ(rx.recv_blocking(), 2);
  EXPECT_EQ(rx.recv_blocking(), 3);
  { auto gone = std::move(tx); }
  // The task's copy s is only destroyed when the task ends, so this polls until that copy is gone
  // too before expecting end of stream.
  ASSERT_TRUE(testing::eventually([&] { return rx.senders_gone(); }));
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

}  // namespace
}  // namespace sayloom::rt
