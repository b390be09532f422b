#include "dc09/Content.h"

#include "dc09/Timestamp.h"
#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <gtest/gtest.h>

using namespace vorlen::dc09;

namespace {

const QDateTime noon(QDate(2025, 9, 25), QTime(12, 0), Qt::UTC);

struct TimestampCase
{
    const char* name;
    QByteArray text;
    QDateTime moment;
};
NAMED_CASE_TABLE(ReadTimestampTest, TimestampCase);

TEST_P(ReadTimestampTest, ReadsOnlyWholeValidMoments)
{
    const TimestampCase& c = GetParam();
    const std::optional<QDateTime> read = ReadTimestamp(c.text);
    EXPECT_EQ(read.value_or(QDateTime()), c.moment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTimestampTest,
    testing::Values(TimestampCase{"Valid", "_14:12:04,09-25-2025",
                                  QDateTime(QDate(2025, 9, 25), QTime(14, 12, 4), Qt::UTC)},
                    TimestampCase{"LeapDay", "_00:00:00,02-29-2024",
                                  QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC)},
                    TimestampCase{"NotALeapYear", "_00:00:00,02-29-2025", {}},
                    TimestampCase{"YearCutShort", "_14:12:04,09-25-201", {}},
                    TimestampCase{"HourOutOfRange", "_24:00:00,09-25-2025", {}},
                    TimestampCase{"MonthOutOfRange", "_14:12:04,13-25-2025", {}},
                    TimestampCase{"NoUnderscore", "14:12:04,09-25-2025 ", {}},
                    TimestampCase{"SignInsteadOfDigit", "_14:12:04,09-25--025", {}},
                    TimestampCase{"OtherSeparators", "_14-12-04,09:25:2025", {}}),
    vorlen::test::caseName);

TEST(Timestamp, IsWrittenInUtcWhateverTheZoneOfTheMoment)
{
    const QDateTime moment = noon.addSecs(3 * 3600 + 5).toOffsetFromUtc(-3 * 3600);
    EXPECT_EQ(TimestampText(moment), "_15:00:05,09-25-2025");
    EXPECT_EQ(ReadTimestamp(TimestampText(moment)).value_or(QDateTime()), moment);
}

TEST(Timestamp, WindowIsFortySecondsBehindAndTwentyAhead)
{
    EXPECT_TRUE(InsideWindow(noon, noon));
    EXPECT_TRUE(InsideWindow(noon.addSecs(-40), noon));
    EXPECT_FALSE(InsideWindow(noon.addSecs(-41), noon));
    EXPECT_TRUE(InsideWindow(noon.addSecs(20), noon));
    EXPECT_FALSE(InsideWindow(noon.addSecs(21), noon));
    // The receiver's clock in local time, the stamp in UTC.
    EXPECT_TRUE(InsideWindow(noon.addSecs(10), noon.toOffsetFromUtc(3600)));
}

struct ContentCase
{
    const char* name;
    QByteArray afterBracket;
    QByteArray data;
    std::vector<ExtendedData> extended = {};
    bool hasTimestamp = false;
    bool timestampValid = false;
};
NAMED_CASE_TABLE(ReadContentTest, ContentCase);

TEST_P(ReadContentTest, SplitsDataExtendedDataAndTimestamp)
{
    const ContentCase& c = GetParam();
    const Content content = ReadContent(c.afterBracket);
    EXPECT_EQ(content.data, c.data);
    EXPECT_EQ(content.extended, c.extended);
    EXPECT_EQ(content.hasTimestamp, c.hasTimestamp);
    EXPECT_EQ(content.timestamp.has_value(), c.timestampValid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadContentTest,
    testing::Values(
        ContentCase{"DataAlone", "#1234|Nri1/PA501]", "#1234|Nri1/PA501"},
        ContentCase{
            "DataAndTimestamp", "|Nri1/CL501]_14:12:04,09-25-2019", "|Nri1/CL501", {}, true, true},
        ContentCase{"ExtendedData",
                    "|NPA501][X006E07.7777777][Y49N06.6666666]_20:45:46,04-22-2021",
                    "|NPA501",
                    {{'X', "006E07.7777777"}, {'Y', "49N06.6666666"}},
                    true,
                    true},
        ContentCase{"EmptyLinkTest", "]", ""},
        ContentCase{"WithoutClosingBracket", "|NPA501", "|NPA501"},
        ContentCase{"TimestampCutShort",
                    "#12345A|NFA129]_14:12:04,09-25-201",
                    "#12345A|NFA129",
                    {},
                    true,
                    false},
        ContentCase{"WhatFollowsTheTimestampIsPassedOver",
                    "|NPA1]_14:12:04,09-25-2019xyz",
                    "|NPA1",
                    {},
                    true,
                    true},
        ContentCase{"ExtendedDataWithoutEnd", "|NPA1][Xabc", "|NPA1"},
        ContentCase{
            "EmptyExtendedBlockIsNoData", "|NPA1][]_14:12:04,09-25-2019", "|NPA1", {}, true, true}),
    vorlen::test::caseName);

TEST(Content, AtMostSixteenBlocksOfExtendedDataAreKept)
{
    QByteArray text = "|NPA1]";
    for (int i = 0; i < 100; ++i)
        text += "[Xa]";
    EXPECT_EQ(ReadContent(text).extended.size(), maxExtendedData);
}

TEST(WithoutPad, TakesWhatFollowsThePadsBar)
{
    EXPECT_EQ(WithoutPad("q8Z|#1234|NPA1]_ts"), "#1234|NPA1]_ts");
    EXPECT_EQ(WithoutPad("|]_ts"), "]_ts");
    // Without the bar the pad stays in front of the data.
    EXPECT_EQ(WithoutPad("ppppp]_ts"), "ppppp]_ts");
}

} // namespace
