#include "support/ServerFault.h"

#include "support/ScratchDatabase.h"
#include "eventlog/DB.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vorlen {
namespace {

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

// While the server is away entries are lost without a word; once it is back, the next entry
// attaches again and is written.
TEST_P(ServerLost, LogEventLosesEntriesThenAttachesAgain)
{
    ScratchDatabase database;
    TDatabase log(database.settings());
    ASSERT_TRUE(log.isConnected());
    {
        ServerRestart restart;
        ASSERT_EQ(serverScript(GetParam()), 0);

        log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("enquanto parado"));
        EXPECT_FALSE(log.isConnected()) << "the dead connection is let go";
        EXPECT_FALSE(log.isLogWritable());
        EXPECT_FALSE(log.logFailure().isEmpty());
        EXPECT_FALSE(log.isHistoryTransactionActive());
        EXPECT_FALSE(log.isAppendUnderWay());

        // Still away: one more attempt, and it fails quietly as well.
        log.LogEvent(QStringLiteral("ZONA 1"), QStringLiteral("ainda parado"));
        EXPECT_FALSE(log.isConnected());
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
    EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"Sistema inicializado", "de volta"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerLost, testing::Values("stop", "kill"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "stop" ? "Stopped" : "Killed";
                         });

// A server that is down at start-up leaves the module without its history transaction for the
// whole run; appends still attach for themselves once the server is there.
TEST(ServerDownAtStart, StartEntryLostAndHistoryTransactionNeverStarted)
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
    EXPECT_EQ(mensagens(database), std::vector<QByteArray>{"servidor de volta"});
}

} // namespace
} // namespace vorlen
