// The log written from a thread of its own: what the program appends reaches HISTORICO once, in
// order, and a server that takes seconds to answer holds up the writer only.
#include "eventlog/EventLogWriter.h"

#include "eventlog/DB.h"
#include "journal/Journal.h"
#include "support/HistoryFixtures.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"
#include "support/Wait.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::InNamespace;
using test::PanicButtonHost;
using test::ScratchDatabase;
using test::ServerRelay;
using test::shell;
using test::waitUntil;

// What the writer tells, as it tells it (from its own thread).
struct Reports
{
    explicit Reports(EventLogWriter& writer)
    {
        QObject::connect(
            &writer, &EventLogWriter::logStateChanged, &writer,
            [this](bool writable, const QString& cause) {
                std::lock_guard lock(mutex);
                states.push_back(writable);
                lastCause = cause;
            },
            Qt::DirectConnection);
    }
    std::vector<bool> snapshot()
    {
        std::lock_guard lock(mutex);
        return states;
    }
    bool lastSaysWritable()
    {
        std::lock_guard lock(mutex);
        return !states.empty() && states.back();
    }
    std::mutex mutex;
    std::vector<bool> states;
    QString lastCause;
};

qint64 rowsWith(const ScratchDatabase& database, const char* mensagem)
{
    qint64 count = 0;
    for (const ScratchDatabase::Row& row : database.historico())
        count += row.mensagem == QByteArray(mensagem);
    return count;
}

TEST(EventLogWriter, WritesWhatTheProgramAppendsOnceAndInOrder)
{
    ScratchDatabase database;
    Journal journal;
    {
        test::EventLogAndHistory log(database.settings(), journal);
        EXPECT_TRUE(log.historyState().attached);
        for (int i = 0; i < 20; ++i)
            log.LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Entrada %1").arg(i));
        log.LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema finalizado"));
        // Ending lets the writes asked for run first: the stop entry is in.
    }

    const std::vector<ScratchDatabase::Row> rows = database.historico();
    ASSERT_EQ(rows.size(), 22u);
    // One start entry, then the rest in order.
    EXPECT_EQ(rows.front().mensagem, QByteArray("Sistema inicializado"));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(rows[1 + i].mensagem, QStringLiteral("Entrada %1").arg(i).toLatin1());
    EXPECT_EQ(rows.back().mensagem, QByteArray("Sistema finalizado"));
    EXPECT_EQ(journal.unloggedCount(), 0u);
}

// A desk whose link to the central server is cut: every connect waits for its timeout. The
// thread that asks for the write (the window's, in the program) goes on at once; the entries wait
// in the journal and are written by the writer's retries once the link is back.
TEST(EventLogWriter, AServerThatDoesNotAnswerHoldsUpTheWriterOnly)
{
    ScratchDatabase database;
    PanicButtonHost site;
    ServerRelay relay{site.receiverAddress(), 3050};
    const ConnectionSettings account = database.settings();
    const ConnectionSettings desk = ConnectionSettings::forServer(
        site.receiverAddress(), database.connectionString().section(QLatin1Char(':'), 1),
        account.userName, account.password);
    Journal journal;
    std::unique_ptr<TDatabase> history;
    {
        // The writer's thread starts in the desk's network, and stays there.
        InNamespace inDesk(site.networkNamespace());
        history = std::make_unique<TDatabase>(desk, journal);
    }
    Reports reports(history->writer());
    ASSERT_TRUE(waitUntil([&] { return journal.unloggedCount() == 0; }));

    ASSERT_EQ(shell(QStringLiteral("ip link set %1 down").arg(site.hostLink())), 0);
    history->LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Durante"));
    // The call came back before the writer had even found the server gone: that takes it
    // seconds, the connection's silence limit or a connect's timeout.
    EXPECT_TRUE(reports.snapshot().empty());
    EXPECT_EQ(journal.unloggedCount(), 1u);
    history->LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Durante"));
    ASSERT_TRUE(waitUntil([&] { return !reports.snapshot().empty(); }, 60s));
    EXPECT_EQ(reports.snapshot(), std::vector<bool>{false});
    EXPECT_EQ(rowsWith(database, "Durante"), 0);
    EXPECT_EQ(journal.unloggedCount(), 2u);

    // Back: the writer's own retries write both, and say so.
    ASSERT_EQ(shell(QStringLiteral("ip link set %1 up").arg(site.hostLink())), 0);
    EXPECT_TRUE(waitUntil([&] { return rowsWith(database, "Durante") == 2; }, 60s));
    EXPECT_TRUE(waitUntil([&] { return reports.lastSaysWritable(); }, 10s))
        << reports.snapshot().size()
        << " reports, the last cause: " << reports.lastCause.toStdString();
    EXPECT_EQ(journal.unloggedCount(), 0u);

    {
        InNamespace inDesk(site.networkNamespace());
        history.reset();
    }
}

} // namespace
} // namespace vorlen
