#include "dc09/Retransmissions.h"

#include <gtest/gtest.h>

using namespace vorlen::dc09;
using namespace std::chrono_literals;
using Seen = Retransmissions::Seen;

namespace {

const Retransmissions::Clock::time_point start{};

TEST(Retransmissions, AMessageTakenInIsPendingUntilItsSyncAndKeptAfter)
{
    Retransmissions memory;
    EXPECT_EQ(memory.seen("a", start), Seen::New);
    memory.take("a", start);
    EXPECT_EQ(memory.seen("a", start), Seen::Pending);
    memory.settle(true);
    EXPECT_EQ(memory.seen("a", start + 1s), Seen::Kept);
    EXPECT_EQ(memory.seen("b", start + 1s), Seen::New);
}

// A message whose sync failed got no ACK; its retransmission is taken in again.
TEST(Retransmissions, AMessageNotOnTheDiskIsForgotten)
{
    Retransmissions memory;
    memory.take("a", start);
    memory.settle(false);
    EXPECT_EQ(memory.seen("a", start), Seen::New);
    memory.take("a", start + 1s);
    memory.settle(true);
    EXPECT_EQ(memory.seen("a", start + 2s), Seen::Kept);
}

TEST(Retransmissions, IsForgottenAfterTheWindow)
{
    Retransmissions memory(10s);
    memory.take("a", start);
    memory.settle(true);
    EXPECT_EQ(memory.seen("a", start + 10s), Seen::Kept);
    EXPECT_EQ(memory.seen("a", start + 11s), Seen::New);
    EXPECT_EQ(memory.size(), 0u);
}

// Forgotten and taken in again: the later one is remembered for its own whole window.
TEST(Retransmissions, TakenAgainAfterItWasForgottenCountsFromThen)
{
    Retransmissions memory(10s);
    memory.take("a", start);
    memory.settle(false);
    memory.take("a", start + 8s);
    memory.settle(true);
    EXPECT_EQ(memory.seen("a", start + 12s), Seen::Kept);
    EXPECT_EQ(memory.seen("a", start + 19s), Seen::New);
}

TEST(Retransmissions, KeepsAtMostItsBoundTheOldestGoingFirst)
{
    Retransmissions memory(100s, 3);
    for (const char* key : {"a", "b", "c", "d"})
        memory.take(key, start);
    memory.settle(true);
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_EQ(memory.seen("a", start), Seen::New);
    EXPECT_EQ(memory.seen("d", start), Seen::Kept);
}

} // namespace
