// Where a desk stands in the feed's numbered rows, and which alarms it handed over lately: both
// follow the whole run, so both stay bounded.
#include "site/FeedOrder.h"

#include "site/HandedOverAlarms.h"
#include "support/CaseTable.h"

#include <gtest/gtest.h>
#include <numeric>

namespace vorlen {
namespace {

using Range = FeedOrder::Range;
using namespace std::chrono_literals;

const QDateTime start(QDate(2026, 12, 17), QTime(7, 15));

std::vector<qint64> gapsOf(const FeedOrder& order, qint64 upto)
{
    std::vector<qint64> gaps;
    for (qint64 number = 1; number <= upto; ++number) {
        if (order.isGap(number))
            gaps.push_back(number);
    }
    return gaps;
}

struct ReadCase
{
    const char* name;
    // The numbers read, in the order the rows came.
    std::vector<qint64> read;
    // Which of them were new to the desk.
    std::vector<bool> fresh;
    qint64 last;
    std::vector<qint64> gaps;
};
NAMED_CASE_TABLE(FeedOrderRead, ReadCase);

TEST_P(FeedOrderRead, KeepsTheLastNumberAndTheGaps)
{
    const ReadCase& c = GetParam();
    FeedOrder order(300s);
    std::vector<bool> fresh;
    for (const qint64 number : c.read)
        fresh.push_back(order.read(number, start));
    EXPECT_EQ(fresh, c.fresh);
    EXPECT_EQ(order.last(), c.last);
    EXPECT_EQ(gapsOf(order, 20), c.gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedOrderRead,
    testing::Values(
        ReadCase{"InOrder", {1, 2, 3}, {true, true, true}, 3, {}},
        ReadCase{"AJumpLeavesGaps", {1, 4}, {true, true}, 4, {2, 3}},
        ReadCase{"AGapCommittedLaterIsNewOnce", {1, 4, 3, 3}, {true, true, true, false}, 4, {2}},
        ReadCase{"ARowReadAgainIsNotNew", {1, 2, 2, 1}, {true, true, false, false}, 2, {}}),
    test::caseName);

TEST(FeedOrder, AJumpLargerThanATransactionTakesLeavesNoGaps)
{
    FeedOrder order(300s);
    order.read(1, start);
    order.read(2 + FeedOrder::largestGap, start);
    EXPECT_EQ(order.gapCount(), 0u);
    order.read(2 + 2 * FeedOrder::largestGap, start);
    EXPECT_EQ(order.gapCount(), static_cast<std::size_t>(FeedOrder::largestGap - 1));
}

TEST(FeedOrder, GapsAreForgottenAfterTheirLifetime)
{
    FeedOrder order(300s);
    order.read(1, start);
    order.read(3, start);
    order.read(5, start.addSecs(200));
    order.expire(start.addSecs(301));
    EXPECT_EQ(gapsOf(order, 10), std::vector<qint64>{4});
    order.expire(start.addSecs(501));
    EXPECT_EQ(order.gapCount(), 0u);
}

// Jump after jump, the gaps never pass their bound: the lowest numbers go first.
TEST(FeedOrder, KeepsAtMostItsBoundOfGaps)
{
    FeedOrder order(300s);
    qint64 number = 0;
    for (int jump = 0; jump < 5; ++jump) {
        number += FeedOrder::largestGap;
        order.read(number, start);
    }
    EXPECT_EQ(order.gapCount(), FeedOrder::maxGaps);
    EXPECT_TRUE(order.isGap(number - 1));
    EXPECT_FALSE(order.isGap(1));
}

// At the start the numbers below the last that are not there may be transactions under way;
// those further down than a transaction takes are not.
TEST(FeedOrder, StartsAfterTheLastWithTheMissingNumbersBelowItAsGaps)
{
    FeedOrder order(300s);
    order.read(3, start);
    constexpr qint64 last = FeedOrder::largestGap + 20;
    std::vector<qint64> present(static_cast<std::size_t>(last));
    std::iota(present.begin(), present.end(), qint64{1});
    std::erase_if(present, [](qint64 n) { return n == 5 || n == 25 || n == last - 2; });
    order.startAfter(last, present, start);
    EXPECT_EQ(order.last(), last);
    EXPECT_EQ(order.gapCount(), 2u) << "5 is further down than a transaction takes";
    EXPECT_TRUE(order.isGap(25));
    EXPECT_TRUE(order.isGap(last - 2));
    EXPECT_FALSE(order.isGap(1)) << "what was read before the start is forgotten";
    EXPECT_TRUE(order.read(25, start));
    EXPECT_FALSE(order.read(last - 1, start));

    FeedOrder empty(300s);
    empty.startAfter(0, {}, start);
    EXPECT_EQ(empty.gapCount(), 0u);
    EXPECT_EQ(empty.last(), 0);
}

struct RangesCase
{
    const char* name;
    std::vector<qint64> gaps;
    std::size_t count;
    std::vector<Range> ranges;
};
NAMED_CASE_TABLE(FeedOrderRanges, RangesCase);

TEST_P(FeedOrderRanges, HoldEveryGapInAtMostSoManyQueries)
{
    const RangesCase& c = GetParam();
    FeedOrder order(300s);
    order.read(1, start);
    order.read(100, start);
    for (qint64 number = 2; number < 100; ++number) {
        if (std::find(c.gaps.begin(), c.gaps.end(), number) == c.gaps.end())
            order.read(number, start);
    }
    EXPECT_EQ(order.gapRanges(c.count), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedOrderRanges,
    testing::Values(
        RangesCase{"None", {}, 4, {}},
        RangesCase{"EachRunOnItsOwn", {3, 4, 10, 20, 21}, 4, {{3, 4}, {10, 10}, {20, 21}}},
        RangesCase{
            "TheClosestRunsMerged", {3, 4, 10, 20, 21, 40}, 3, {{3, 10}, {20, 21}, {40, 40}}},
        RangesCase{"AllInOne", {3, 10, 20, 40}, 1, {{3, 40}}},
        RangesCase{
            "EqualDistancesTheEarlierFirst", {10, 20, 30, 40}, 3, {{10, 20}, {30, 30}, {40, 40}}}),
    test::caseName);

TEST(HandedOverAlarms, HandsEachOverOnce)
{
    HandedOverAlarms handed;
    EXPECT_TRUE(handed.take({7, 1}, start));
    EXPECT_TRUE(handed.take({7, 2}, start));
    EXPECT_TRUE(handed.take({8, 1}, start));
    EXPECT_FALSE(handed.take({7, 1}, start));
    EXPECT_EQ(handed.size(), 3u);
}

// Only alarms received within the missed window come back in a read of the missed alarms.
TEST(HandedOverAlarms, ForgetsThoseReceivedBeforeTheWindow)
{
    HandedOverAlarms handed;
    handed.take({7, 1}, start);
    handed.take({7, 2}, start.addSecs(60));
    handed.forgetBefore(start.addSecs(30));
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed.take({7, 1}, start.addSecs(90)));
    EXPECT_FALSE(handed.take({7, 2}, start.addSecs(60)));
}

// A flood within the window: the set stays at its capacity, the earliest received forgotten.
TEST(HandedOverAlarms, KeepsAtMostItsCapacity)
{
    HandedOverAlarms handed(100);
    for (quint64 sequence = 1; sequence <= 1000; ++sequence)
        handed.take({7, sequence}, start.addMSecs(static_cast<qint64>(sequence)));
    EXPECT_EQ(handed.size(), 100u);
    EXPECT_FALSE(handed.take({7, 1000}, start.addMSecs(1000)));
    EXPECT_TRUE(handed.take({7, 1}, start.addMSecs(1)));
}

} // namespace
} // namespace vorlen
