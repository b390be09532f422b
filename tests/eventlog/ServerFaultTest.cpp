#include "support/ServerFault.h"

#include "eventlog/DB.h"
#include "support/HistoryFixtures.h"
#include "support/JournalLog.h"
#include "support/PinnedClock.h"
#include "support/ScratchDatabase.h"
#include "support/Wait.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::JournalLog;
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
    JournalLog start(database.settings());
    JournalWriter& log = start.writer;
    ASSERT_TRUE(log.connection().isAttached());
    const QDateTime away(QDate(2026, 5, 2), QTime(10, 0, 0));
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);

        test::PinnedClock clock(away);
        EXPECT_FALSE(start.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("enquanto parado")))
            << "the entry waits";
        EXPECT_FALSE(log.connection().isAttached()) << "the dead connection is let go";
        EXPECT_FALSE(log.isAppendUnderWay());
        EXPECT_FALSE(log.isLogWritable());
        EXPECT_FALSE(log.logFailure().isEmpty());
        EXPECT_EQ(log.logFailingSince(), away);

        test::PinnedClock later(away.addSecs(1));
        start.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("ainda parado"));
        EXPECT_FALSE(log.connection().isAttached());
        EXPECT_EQ(start.journal.unloggedCount(), 2u);
        EXPECT_FALSE(log.isLogWritable()) << "a failed attempt to attach again tells why too";
        EXPECT_FALSE(log.logFailure().isEmpty());

        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_EQ(mensagens(database), std::vector<QByteArray>{"Sistema inicializado"});

    EXPECT_TRUE(start.LogEvent(QStringLiteral("ZONA 2"), QStringLiteral("de volta")));
    EXPECT_TRUE(log.connection().isAttached());
    EXPECT_FALSE(log.isAppendUnderWay());
    EXPECT_TRUE(log.isLogWritable());
    EXPECT_EQ(start.journal.unloggedCount(), 0u);
    const auto rows = database.historico();
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"Sistema inicializado", "enquanto parado", "ainda parado",
                                       "de volta"}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].data, away);
    EXPECT_EQ(rows[2].data, away.addSecs(1));
}

// Nothing else needs to happen: while entries wait, the writer tries again on its own.
TEST_P(ServerLost, WaitingEntriesAreWrittenOnTheirOwnOnceBack)
{
    ScratchDatabase database;
    Journal journal;
    test::EventLogAndHistory log(database.settings(), journal);
    QObject here;
    bool writable = false;
    QObject::connect(&log.writer(), &EventLogWriter::logStateChanged, &here,
                     [&](bool now, const QString&) { writable = now; });
    ASSERT_TRUE(log.writer().waitUntilWritten(30s));
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("enquanto parado"));
        ASSERT_TRUE(log.writer().waitUntilWritten(30s));
        ASSERT_TRUE(test::waitUntil([&] { return !writable; }, 5s) || log.waitingEntries() == 1);
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_TRUE(test::waitUntil([&] { return database.rowCount() == 2; }, 20s));
    EXPECT_TRUE(test::waitUntil([&] { return writable; }, 5s));
}

// After a restart of the server that nobody noticed, the old connection still looks alive: the
// first entry finds it gone, attaches again and is written within the same call.
TEST_P(ServerLost, FirstEntryAfterAnUnnoticedRestartIsWritten)
{
    ScratchDatabase database;
    JournalLog log(database.settings());
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);
        ASSERT_EQ(serverScript("start"), 0);
    }
    EXPECT_TRUE(log.LogEvent(QStringLiteral("ZONA 3"), QStringLiteral("primeira depois")));
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"Sistema inicializado", "primeira depois"}));
    EXPECT_EQ(log.journal.unloggedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerLost, testing::Values("stop", "kill"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "stop" ? "Stopped" : "Killed";
                         });

// A server that is down at start-up leaves the history without its transaction for the whole
// run; the start entry waits, and the writer attaches for itself once the server is there.
TEST(ServerDownAtStart, StartEntryWaitsAndHistoryTransactionNeverStarted)
{
    ScratchDatabase database;
    Journal journal;
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript("stop"), 0);
        test::EventLogAndHistory log(database.settings(), journal);
        const HistorySource::State history = log.historyState();
        EXPECT_FALSE(history.attached);
        EXPECT_FALSE(history.everAttached);
        EXPECT_FALSE(history.transactionActive);

        ASSERT_EQ(serverScript("start"), 0);
        log.LogEvent(QStringLiteral("ZONA 3"), QStringLiteral("servidor de volta"));
        ASSERT_TRUE(log.writer().waitUntilWritten(30s));
        EXPECT_FALSE(log.historyState().everAttached);
        EXPECT_FALSE(log.historyState().transactionActive);
    }
    EXPECT_EQ(mensagens(database),
              (std::vector<QByteArray>{"Sistema inicializado", "servidor de volta"}));
}

} // namespace
} // namespace vorlen
