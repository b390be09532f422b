#include "common/Error.h"
#include "eventlog/DB.h"
#include "journal/Journal.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"
#include "support/ServerFault.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

using test::ScratchDatabase;
using test::ServerRestart;
using test::serverScript;

QDateTime at(const QDate& date, int h = 0)
{
    return QDateTime(date, QTime(h, 0));
}

const QDate day(2026, 5, 2);

void openDay(test::EventLogAndHistory& log)
{
    test::openHistory(log, at(day), at(day.addDays(1)));
}

class HistoryServerLost : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        test::insertEvents(
            database, {{at(day, 8), "PORTARIA", "primeiro"}, {at(day, 9), "GARAGEM", "segundo"}});
    }
    ScratchDatabase database;
    Journal journal;
};

// Takes nothing: for a read that only has to find the connection gone.
struct NoEvents : HistoryEventSink
{
    void begin(qint64) override {}
    bool take(const HistoryEvent&) override { return false; }
};

// While the server is away the query fails and leaves the list empty; once it is back, the next
// query attaches again and works.
TEST_P(HistoryServerLost, QueryFailsWhileAwayAndWorksOnceBack)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    ASSERT_EQ(log.history().rowCount(), 2);
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        EXPECT_THROW(openDay(log), Error);
        EXPECT_FALSE(log.history().isOpen());
        EXPECT_EQ(log.history().rowCount(), 0);
        EXPECT_FALSE(log.historyState().attached) << "the dead connection is let go";

        EXPECT_THROW(openDay(log), Error) << "still away: one more attempt, and it fails";
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_NO_THROW(openDay(log));
    EXPECT_TRUE(log.historyState().attached);
    EXPECT_EQ(log.history().rowCount(), 2);
}

// The loss goes unnoticed until the server is back: the first query finds the old connection
// dead, attaches again and runs within the same call; so does the first comment.
TEST_P(HistoryServerLost, QueryAndCommentAfterAnUnnoticedRestartWorkAtOnce)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_NO_THROW(openDay(log));
    EXPECT_EQ(log.history().rowCount(), 2);

    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        ASSERT_EQ(serverScript("start"), 0);
    }
    log.history().setComment(QStringLiteral("depois do reinício"));
    EXPECT_NO_THROW(test::post(log.history()));
    EXPECT_EQ(test::commentsOf(database, "segundo"),
              (std::vector<std::optional<QByteArray>>{QByteArray("depois do rein\xED"
                                                                 "cio")}));
}

// When the connection goes while rows still wait to be fetched, the list is not passed off as
// complete: the window hears of it, and the next query lists everything again.
TEST_P(HistoryServerLost, ListCutShortByALostConnectionSaysSo)
{
    std::vector<test::EventRow> many;
    for (int i = 0; i < 3 * HistoryDataSet::fetchBatch; ++i)
        many.push_back({at(day, 10).addSecs(i), QStringLiteral("ZONA"), QString::number(i)});
    test::insertEvents(database, many);
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    ASSERT_TRUE(log.history().canFetchMore({}));
    QStringList failures;
    QObject::connect(&log.history(), &HistoryDataSet::fetchFailed,
                     [&](const QString& message) { failures << message; });
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        // Something else finds the connection gone first: an export, reading the events.
        NoEvents none;
        EXPECT_THROW(test::readEvents(log, at(day), at(day.addDays(1)), none), Error);
        ASSERT_EQ(serverScript("start"), 0);
    }
    // Said when the list gets to the missing rows, not in the middle of whatever found it out.
    EXPECT_TRUE(failures.isEmpty());
    ASSERT_TRUE(log.history().canFetchMore({}));
    const int listed = log.history().rowCount();
    test::fetchMore(log.history());
    EXPECT_EQ(failures, QStringList{HistorySource::incompleteListMessage()});
    EXPECT_EQ(log.history().rowCount(), listed);
    EXPECT_FALSE(log.history().canFetchMore({}));

    openDay(log);
    while (log.history().canFetchMore({}))
        test::fetchMore(log.history());
    EXPECT_EQ(log.history().rowCount(), 2 + 3 * HistoryDataSet::fetchBatch);
}

// A comment that could not be written while the server was away stays pending and is written
// once it is back.
TEST_P(HistoryServerLost, PendingCommentIsWrittenOnceTheServerIsBack)
{
    test::EventLogAndHistory log(database.settings(), journal);
    openDay(log);
    log.history().setComment(QStringLiteral("anotado durante a queda"));
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        EXPECT_THROW(test::moveTo(log.history(), 1), Error);
        EXPECT_TRUE(log.history().isPending());
        EXPECT_EQ(log.history().currentRow(), 0);
        EXPECT_THROW(openDay(log), Error) << "the query does not run over the pending comment";
        EXPECT_TRUE(log.history().isPending());
        ASSERT_EQ(serverScript("start"), 0);
    }
    test::moveTo(log.history(), 1);
    EXPECT_FALSE(log.history().isPending());
    EXPECT_EQ(test::commentsOf(database, "segundo"),
              (std::vector<std::optional<QByteArray>>{QByteArray("anotado durante a queda")}));
}

INSTANTIATE_TEST_SUITE_P(Ways, HistoryServerLost, testing::Values("stop", "kill"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "stop" ? "Stopped" : "Killed";
                         });

} // namespace
} // namespace vorlen
