#include "support/ServerFault.h"

#include "eventlog/DB.h"
#include "support/PinnedClock.h"
#include "support/ScratchDatabase.h"
#include "support/Wait.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::ScratchDatabase;
using test::ServerRestart;
using test::serverScript;

std::vector<QByteArray> mensagens(const ScratchDatabase& database)
{
    std::vector<QByteArray> texts;
    for (const auto& row : database.historico())
        texts.push_back(row.mensagem.value_or(QByteArray("<NULL>")));
    return texts;
}

class ServerLost : public testing::TestWithParam<std::string>
{};

// While the server is away entries wait in the journal; once it is back they are written, in
// order and each with its own time, before the entry that found it back.
TEST_P(ServerLost, EntriesWaitWhileAwayAndAreWrittenInOrderOnceBack)
{
    ScratchDatabase database;
    TDatabase log(database.settings());
    ASSERT_TRUE(log.isConnected());
    const QDateTime away(QDate(2026, 5, 2), QTime(10, 0, 0));
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);

        test::PinnedClock clock(away);
        log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("enquanto parado"));
        EXPECT_FALSE(log.isConnected()) << "the dead connection is let go";
        EXPECT_FALSE(log.isLogWritable());
        EXPECT_FALSE(log.logFailure().isEmpty());
        EXPECT_FALSE(log.isHistoryTransactionActive());
        EXPECT_FALSE(log.isAppendUnderWay());
        EXPECT_FALSE(log.isLogWritable());
        EXPECT_FALSE(log.logFailure().isEmpty());
        EXPECT_EQ(log.logFailingSince(), away);

        test::PinnedClock later(away.addSecs(1));
        log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("ainda parado"));
        EXPECT_FALSE(log.isConnected());
        EXPECT_EQ(log.waitingEntries(), 2u);
        EXPECT_FALSE(log.isLogWritable()) << "a failed attempt to attach again tells why too";
        EXPECT_FALSE(log.logFailure().isEmpty());

        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_EQ(mensagens(database), std::vector<QByteArray>{"Sistema inicializado"});

    log.LogEvent(QStringLiteral("ZONA 2"), QStringLiteral("de volta"));
    EXPECT_TRUE(log.isConnected());
    EXPECT_TRUE(log.isLogWritable());
    EXPECT_TRUE(log.isHistoryTransactionActive()) << "the history transaction runs again";
    EXPECT_FALSE(log.isAppendUnderWay());
    EXPECT_TRUE(log.isLogWritable());
    EXPECT_EQ(log.waitingEntries(), 0u);
    const auto rows = database.historico();
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"Sistema inicializado", "enquanto parado", "ainda parado",
                                       "de volta"}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].data, away);
    EXPECT_EQ(rows[2].data, away.addSecs(1));
}

// Nothing else needs to happen: while entries wait, a timer tries again.
TEST_P(ServerLost, WaitingEntriesAreWrittenOnTheirOwnOnceBack)
{
    ScratchDatabase database;
    TDatabase log(database.settings());
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("enquanto parado"));
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_TRUE(test::waitUntil([&] { return database.rowCount() == 2; }, 20s));
    EXPECT_TRUE(log.isLogWritable());
}

// After a restart of the server that nobody noticed, the old connection still looks alive: the
// first entry finds it gone, attaches again and is written within the same call.
TEST_P(ServerLost, FirstEntryAfterAnUnnoticedRestartIsWritten)
{
    ScratchDatabase database;
    TDatabase log(database.settings());
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        ASSERT_EQ(serverScript("start"), 0);
    }
    log.LogEvent(QStringLiteral("ZONA 3"), QStringLiteral("primeira depois"));
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"Sistema inicializado", "primeira depois"}));
    EXPECT_EQ(log.waitingEntries(), 0u);
    EXPECT_TRUE(log.isHistoryTransactionActive());
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerLost, testing::Values("stop", "kill"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "stop" ? "Stopped" : "Killed";
                         });

// A server that is down at start-up leaves the module without its history transaction for the
// whole run; the start entry waits, and appends attach for themselves once the server is there.
TEST(ServerDownAtStart, StartEntryWaitsAndHistoryTransactionNeverStarted)
{
    ScratchDatabase database;
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript("stop"), 0);
        TDatabase log(database.settings());
        EXPECT_FALSE(log.isConnected());
        EXPECT_FALSE(log.wasEverConnected());
        EXPECT_FALSE(log.isHistoryTransactionActive());

        ASSERT_EQ(serverScript("start"), 0);
        log.LogEvent(QStringLiteral("ZONA 3"), QStringLiteral("servidor de volta"));
        EXPECT_FALSE(log.wasEverConnected());
        EXPECT_FALSE(log.isHistoryTransactionActive());
        EXPECT_FALSE(log.isAppendUnderWay());
    }
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"Sistema inicializado", "servidor de volta"}));
}

} // namespace
} // namespace vorlen
