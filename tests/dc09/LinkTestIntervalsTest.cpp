#include "dc09/LinkTestIntervals.h"

#include "support/CaseTable.h"

#include <gtest/gtest.h>
#include <vector>

using namespace vorlen;
using namespace vorlen::dc09;
using namespace std::chrono_literals;

namespace {

// Link tests of one account, each so many milliseconds after the one before, and the interval
// each gives.
struct PollCase
{
    const char* name;
    std::vector<std::chrono::milliseconds> gaps;
    std::vector<quint32> intervals;
};

NAMED_CASE_TABLE(LinkTestIntervalsTest, PollCase);

TEST_P(LinkTestIntervalsTest, LearnsTheLongestGap)
{
    const PollCase& c = GetParam();
    LinkTestIntervals intervals;
    LinkTestIntervals::Clock::time_point now{};
    std::vector<quint32> got{intervals.heard(QStringLiteral("Portaria"), now)};
    for (const auto gap : c.gaps) {
        now += gap;
        got.push_back(intervals.heard(QStringLiteral("Portaria"), now));
    }
    EXPECT_EQ(got, c.intervals);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTestIntervalsTest,
    testing::Values(PollCase{"FirstIsNotKnownYet", {}, {0}},
                    PollCase{"EveryMinuteWithJitter", {60200ms, 59900ms, 60400ms}, {0, 61, 61, 61}},
                    PollCase{"HourlyAfterAReconfiguration", {60s, 3600s}, {0, 60, 3600}},
                    PollCase{"AtOnceCountsAsASecond", {0ms}, {0, 1}},
                    PollCase{"LongerThanADayIsADay", {100000s}, {0, 86400}}),
    test::caseName);

TEST(LinkTestIntervals, EachAccountHasItsOwn)
{
    LinkTestIntervals intervals;
    const LinkTestIntervals::Clock::time_point start{};
    EXPECT_EQ(intervals.heard(QStringLiteral("Portaria"), start), 0u);
    EXPECT_EQ(intervals.heard(QStringLiteral("Escola"), start + 10s), 0u);
    EXPECT_EQ(intervals.heard(QStringLiteral("Portaria"), start + 30s), 30u);
    EXPECT_EQ(intervals.heard(QStringLiteral("Escola"), start + 310s), 300u);
}

} // namespace
