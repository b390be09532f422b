// Desks that log to a server off their own machine: a desk in a network namespace of the test's
// own reaches the shared server through the host's end of a veth pair, as a desk on the site's
// network would reach the central server.
#include "eventlog/DB.h"
#include "eventlog/Journal.h"
#include "firebird/FbClient.h"
#include "firebird/FbError.h"
#include "firebird/FbStatus.h"
#include "support/HistoryFixtures.h"
#include "support/JournalLog.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"

#include <chrono>
#include <firebird/Interface.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::InNamespace;
using test::JournalLog;
using test::PanicButtonHost;
using test::ScratchDatabase;
using test::ServerRelay;
using test::shell;

class CentralLog : public testing::Test
{
protected:
    // The desk's settings: the scratch database on the server behind the veth address.
    ConnectionSettings deskSettings() const
    {
        const ConnectionSettings account = database.settings();
        const QString file = database.connectionString().section(QLatin1Char(':'), 1);
        return ConnectionSettings::forServer(site.receiverAddress(), file, account.userName,
                                             account.password);
    }

    void setLink(const char* state)
    {
        ASSERT_EQ(shell(QStringLiteral("ip link set %1 %2").arg(site.hostLink(), state)), 0);
    }

    // What a desk does runs with the desk's network; the test reads the server from the host.
    template <typename Operation> void atDesk(Operation operation)
    {
        InNamespace desk(site.networkNamespace());
        operation();
    }

    qint64 rowsWith(const char* mensagem) const
    {
        qint64 count = 0;
        for (const ScratchDatabase::Row& row : database.historico())
            count += row.mensagem == QByteArray(mensagem);
        return count;
    }

    ScratchDatabase database;
    PanicButtonHost site;
    ServerRelay relay{site.receiverAddress(), 3050};
};

TEST_F(CentralLog, SettingsOfAServerOffTheMachineRequireASecureWire)
{
    const ConnectionSettings settings = deskSettings();
    EXPECT_TRUE(settings.wire.secure);
    EXPECT_EQ(settings.wire.connectTimeoutSeconds, ConnectionSettings::connectTimeoutSeconds);
}

TEST_F(CentralLog, DeskWritesThroughAnEncryptedSrpConnection)
{
    atDesk([&] {
        JournalLog log(deskSettings());
        EXPECT_TRUE(log.writer.connection().isAttached());
        log.LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Alarme remoto"));
        EXPECT_TRUE(log.writer.isLogWritable()) << log.writer.logFailure().toStdString();
    });
    EXPECT_EQ(rowsWith("Sistema inicializado"), 1);
    EXPECT_EQ(rowsWith("Alarme remoto"), 1);
}

// What a client without wire encryption would get: the server does not let it in.
TEST_F(CentralLog, ConnectionWithoutWireEncryptionIsRefused)
{
    const ConnectionSettings settings = deskSettings();
    InNamespace desk(site.networkNamespace());
    FbStatus status;
    Firebird::IXpbBuilder* dpb =
        FbClient::util()->getXpbBuilder(status.status(), Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(status.status(), isc_dpb_user_name, settings.userName.toUtf8().constData());
    dpb->insertString(status.status(), isc_dpb_password, settings.password.toUtf8().constData());
    dpb->insertString(status.status(), isc_dpb_config, "WireCrypt = Disabled\n");
    Firebird::IAttachment* attachment = FbClient::provider()->attachDatabase(
        status.status(), settings.database.toLocal8Bit().constData(),
        dpb->getBufferLength(status.status()), dpb->getBuffer(status.status()));
    dpb->dispose();
    ASSERT_TRUE(status.failed());
    if (attachment)
        attachment->release();
    const FbError error(status.status());
    EXPECT_TRUE(error.hasCode(isc_wirecrypt_incompatible)) << error.message().toStdString();
}

TEST_F(CentralLog, EveryDeskListsTheRowsOfEveryDesk)
{
    // One desk on the server's own machine, one across the link.
    Journal localJournal;
    TDatabase local(database.settings(), localJournal);
    local.LogEvent(QStringLiteral("LOCAL"), QStringLiteral("Da mesa local"));
    ASSERT_TRUE(local.writer().waitUntilWritten(30s));
    Journal remoteJournal;
    std::unique_ptr<TDatabase> remote;
    atDesk([&] {
        remote = std::make_unique<TDatabase>(deskSettings(), remoteJournal);
        remote->LogEvent(QStringLiteral("REMOTA"), QStringLiteral("Da mesa remota"));
        ASSERT_TRUE(remote->writer().waitUntilWritten(30s));
    });

    const auto listed = [](TDatabase& desk) {
        QStringList messages;
        test::openHistory(desk, QDateTime::currentDateTime().addDays(-1),
                          QDateTime::currentDateTime().addDays(1));
        const HistoryDataSet& set = desk.history();
        for (int row = 0; row < set.rowCount(); ++row)
            messages << set.data(set.index(row, HistoryDataSet::MENSAGEM)).toString();
        return messages;
    };
    EXPECT_TRUE(listed(local).contains(QStringLiteral("Da mesa remota")));
    QStringList seenRemotely;
    atDesk([&] { seenRemotely = listed(*remote); });
    EXPECT_TRUE(seenRemotely.contains(QStringLiteral("Da mesa local")));
    EXPECT_TRUE(seenRemotely.contains(QStringLiteral("Da mesa remota")));
    atDesk([&] { remote.reset(); });
}

TEST_F(CentralLog, InsertsFromManyDesksAtOnceKeepEveryRow)
{
    constexpr int desks = 4;
    constexpr int entriesPerDesk = 100;
    std::vector<std::thread> threads;
    for (int desk = 0; desk < desks; ++desk)
        threads.emplace_back([&, desk] {
            JournalLog log(database.settings());
            for (int i = 0; i < entriesPerDesk; ++i)
                log.LogEvent(QStringLiteral("MESA %1").arg(desk), QStringLiteral("Concorrente"));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(rowsWith("Concorrente"), desks * entriesPerDesk);
    EXPECT_EQ(rowsWith("Sistema inicializado"), desks);
}

TEST_F(CentralLog, JournalHoldsEntriesWhileTheLinkIsCutAndWritesThemWhenItReturns)
{
    std::unique_ptr<JournalLog> log;
    atDesk([&] {
        log = std::make_unique<JournalLog>(deskSettings());
        log->LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Antes"));
    });
    ASSERT_TRUE(log->writer.isLogWritable());

    setLink("down");
    atDesk([&] {
        for (int i = 0; i < 3; ++i)
            log->LogEvent(QStringLiteral("PORTARIA"), QStringLiteral("Durante"));
    });
    EXPECT_FALSE(log->writer.isLogWritable());
    EXPECT_EQ(log->journal.unloggedCount(), 3u);
    EXPECT_EQ(rowsWith("Durante"), 0);

    setLink("up");
    atDesk([&] { log->writer.write(); });
    EXPECT_TRUE(log->writer.isLogWritable()) << log->writer.logFailure().toStdString();
    EXPECT_EQ(log->journal.unloggedCount(), 0u);
    EXPECT_EQ(rowsWith("Antes"), 1);
    EXPECT_EQ(rowsWith("Durante"), 3);
    atDesk([&] { log.reset(); });
}

} // namespace
} // namespace vorlen
