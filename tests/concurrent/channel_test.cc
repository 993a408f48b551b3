/*
 * Checks a blocking channel with no buffer and with two slots, using a second thread as the peer.
 * Each test covers what send, receive and the timed calls report, including on timeout or after
 * close.
 */
#include "concurrent/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using concurrent::Channel;
using namespace std::chrono_literals;

TEST(Channel, WithoutCapacitySenderWaitsForReceiver) {
  Channel<int> ch(0);
  EXPECT_FALSE(ch.sendFor(1, 10ms));  // nobody receives: the item is withdrawn
  std::thread receiver([&] {
    auto v = ch.receive();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 2);
  });
  EXPECT_TRUE(ch.send(2));
  receiver.join();
  bool timedOut = false;
  EXPECT_FALSE(ch.receiveFor(1ms, timedOut));
  EXPECT_TRUE(timedOut);  // the withdrawn item never arrives
}

TEST(Channel, KeepsOrderAcrossBufferAndWaitingSendersAndDrainsAfterClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  std::thread third([&] { EXPECT_TRUE(ch.send(3)); });
  std::vector<int> got;
  // Two receives free room for the third send whatever the timing, so the join cannot hang.
  for (int i = 0; i < 2; ++i) got.push_back(*ch.receive());
  third.join();
  ch.close();
  EXPECT_FALSE(ch.send(4));
  while (auto v = ch.receive()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  // Starts as true to prove that the call clears it: a closed, drained channel returns without
  // waiting the hour.
  bool timedOut = true;
  EXPECT_FALSE(ch.receiveFor(1h, timedOut));
  EXPECT_FALSE(timedOut);
}

}  // namespace
