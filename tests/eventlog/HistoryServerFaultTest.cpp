#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"
#include "support/ServerFault.h"
#include "common/Error.h"
#include "eventlog/DB.h"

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

void openDay(TDatabase& log)
{
    log.OpenHistory(at(day), at(day.addDays(1)));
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
};

// While the server is away the query fails and leaves the list empty; once it is back, the next
// query attaches again and works.
TEST_P(HistoryServerLost, QueryFailsWhileAwayAndWorksOnceBack)
{
    TDatabase log(database.settings());
    openDay(log);
    ASSERT_EQ(log.history().rowCount(), 2);
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        EXPECT_THROW(openDay(log), Error);
        EXPECT_FALSE(log.history().isOpen());
        EXPECT_EQ(log.history().rowCount(), 0);
        EXPECT_FALSE(log.isConnected()) << "the dead connection is let go";

        EXPECT_THROW(openDay(log), Error) << "still away: one more attempt, and it fails";
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_NO_THROW(openDay(log));
    EXPECT_TRUE(log.isConnected());
    EXPECT_EQ(log.history().rowCount(), 2);
}

// The loss goes unnoticed until the server is back: the first query finds the old connection
// dead and fails, the next one attaches again.
TEST_P(HistoryServerLost, QueryAfterAnUnnoticedRestartFailsOnceThenWorks)
{
    TDatabase log(database.settings());
    openDay(log);
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_THROW(openDay(log), Error);
    EXPECT_FALSE(log.history().isOpen());
    EXPECT_NO_THROW(openDay(log));
    EXPECT_EQ(log.history().rowCount(), 2);
}

// A comment that could not be written while the server was away stays pending and is written
// once it is back.
TEST_P(HistoryServerLost, PendingCommentIsWrittenOnceTheServerIsBack)
{
    TDatabase log(database.settings());
    openDay(log);
    log.history().setComment(QStringLiteral("anotado durante a queda"));
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        EXPECT_THROW(log.history().setCurrentRow(1), Error);
        EXPECT_TRUE(log.history().isPending());
        EXPECT_EQ(log.history().currentRow(), 0);
        EXPECT_THROW(openDay(log), Error) << "the query does not run over the pending comment";
        EXPECT_TRUE(log.history().isPending());
        ASSERT_EQ(serverScript("start"), 0);
    }
    log.history().setCurrentRow(1);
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
