// Desks that log to a server off their own machine: a desk in a network namespace of the test's
// own reaches the shared server through the host's end of a veth pair, as a desk on the site's
// network would reach the central server.
#include "eventlog/DB.h"
#include "firebird/FbClient.h"
#include "firebird/FbError.h"
#include "firebird/FbStatus.h"
#include "history/HistoryEvents.h"
#include "journal/Journal.h"
#include "site/SiteFeed.h"
#include "support/HistoryFixtures.h"
#include "support/JournalLog.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"
#include "support/SiteDesk.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <firebird/Interface.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::Desk;
using test::Heard;
using test::InNamespace;
using test::JournalLog;
using test::PanicButtonHost;
using test::ScratchDatabase;
using test::ServerRelay;
using test::settle;
using test::shell;
using test::waitUntil;

class CentralLog : public testing::Test
{
protected:
    CentralLog() = default;
    explicit CentralLog(const QStringList& definition) : database(definition) {}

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
    test::EventLogAndHistory local(database.settings(), localJournal);
    local.LogEvent(QStringLiteral("LOCAL"), QStringLiteral("Da mesa local"));
    ASSERT_TRUE(local.writer().waitUntilWritten(30s));
    Journal remoteJournal;
    std::unique_ptr<test::EventLogAndHistory> remote;
    atDesk([&] {
        remote = std::make_unique<test::EventLogAndHistory>(deskSettings(), remoteJournal);
        remote->LogEvent(QStringLiteral("REMOTA"), QStringLiteral("Da mesa remota"));
        ASSERT_TRUE(remote->writer().waitUntilWritten(30s));
    });

    const auto listed = [](test::EventLogAndHistory& desk) {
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

// Desks of a central log: the feed tells each alarm of one desk to the others, once.
class CentralSite : public CentralLog
{
protected:
    CentralSite() : CentralLog(ScratchDatabase::centralDefinition()) {}

    // A desk across the link, in the namespace; its feed's thread stays there.
    std::unique_ptr<Desk> remoteDesk(const QString& name)
    {
        std::unique_ptr<Desk> desk;
        atDesk([&] { desk = std::make_unique<Desk>(deskSettings(), name); });
        return desk;
    }
};

TEST_F(CentralSite, AnAlarmOfOneDeskComesUpAtTheOtherOnceAndNeverAtItsOwn)
{
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    std::unique_ptr<Desk> seguranca = remoteDesk(QStringLiteral("SEGURANCA"));
    settle(1s);

    const EntryIdentity entry = recepcao.receive("Alarme da recepcao");
    ASSERT_TRUE(waitUntil([&] { return !seguranca->heard.alarms.empty(); }, 10s));
    settle(1s);
    ASSERT_EQ(seguranca->heard.alarms.size(), 1u);
    const SiteAlarm& alarm = seguranca->heard.alarms.front();
    EXPECT_EQ(alarm.desk, QStringLiteral("RECEPCAO"));
    EXPECT_EQ(alarm.local, QByteArray("Sala 12"));
    EXPECT_EQ(alarm.mensagem, QByteArray("Alarme da recepcao"));
    EXPECT_EQ(alarm.entry, entry);
    EXPECT_TRUE(recepcao.heard.alarms.empty()) << "a desk's own alarm came back to it";
    atDesk([&] { seguranca.reset(); });
}

TEST_F(CentralSite, AnAttendanceIsToldToEveryDesk)
{
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    std::unique_ptr<Desk> seguranca = remoteDesk(QStringLiteral("SEGURANCA"));
    settle(1s);
    recepcao.receive("Atender");
    ASSERT_TRUE(waitUntil([&] { return !seguranca->heard.alarms.empty(); }));

    seguranca->feed.attend({seguranca->heard.alarms.front().entry});
    for (Desk* desk : {&recepcao, seguranca.get()}) {
        ASSERT_TRUE(waitUntil([&] { return !desk->heard.attendances.empty(); }));
        const SiteAttendance& attendance = desk->heard.attendances.front();
        EXPECT_EQ(attendance.desk, QStringLiteral("SEGURANCA"));
        EXPECT_EQ(attendance.entry, seguranca->heard.alarms.front().entry);
        EXPECT_LE(attendance.attended.secsTo(Clock::now()), 30);
    }
    atDesk([&] { seguranca.reset(); });
}

TEST_F(CentralSite, ADeskCutForAWhileShowsTheUnattendedAlarmsItMissedOnce)
{
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    std::unique_ptr<Desk> seguranca = remoteDesk(QStringLiteral("SEGURANCA"));
    settle(1s);
    recepcao.receive("Antes do corte");
    ASSERT_TRUE(waitUntil([&] { return seguranca->heard.alarms.size() == 1; }));

    setLink("down");
    const EntryIdentity attended = recepcao.receive("Atendido durante o corte");
    recepcao.receive("Durante o corte");
    recepcao.feed.attend({attended});
    ASSERT_TRUE(waitUntil([&] { return !recepcao.heard.attendances.empty(); }));
    // Old already when it reaches the log: received before the window of missed alarms.
    recepcao.receive("Antigo", Clock::now().addSecs(-20 * 60));
    // The desk finds out that it cannot hear the site.
    ASSERT_TRUE(waitUntil([&] { return !seguranca->heard.states.empty(); }, 30s));
    EXPECT_FALSE(seguranca->heard.states.back());
    EXPECT_EQ(seguranca->heard.alarms.size(), 1u);

    setLink("up");
    ASSERT_TRUE(waitUntil([&] { return seguranca->heard.states.back(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return seguranca->heard.alarms.size() >= 2; }));
    recepcao.receive("Depois do corte");
    ASSERT_TRUE(waitUntil([&] { return seguranca->heard.alarms.size() >= 3; }));
    settle(2s);
    EXPECT_EQ(seguranca->heard.messages(),
              (QStringList{QStringLiteral("Antes do corte"), QStringLiteral("Durante o corte"),
                           QStringLiteral("Depois do corte")}));
    atDesk([&] { seguranca.reset(); });
}

TEST_F(CentralSite, ADeskThatStartsShowsTheUnattendedAlarmsOfTheLastMinutes)
{
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    recepcao.receive("Antigo", Clock::now().addSecs(-20 * 60));
    const EntryIdentity attended = recepcao.receive("Atendido");
    recepcao.receive("Recente");
    recepcao.feed.attend({attended});
    ASSERT_TRUE(waitUntil([&] { return !recepcao.heard.attendances.empty(); }));

    std::unique_ptr<Desk> seguranca = remoteDesk(QStringLiteral("SEGURANCA"));
    ASSERT_TRUE(waitUntil([&] { return !seguranca->heard.alarms.empty(); }));
    settle(1s);
    EXPECT_EQ(seguranca->heard.messages(), QStringList{QStringLiteral("Recente")});
    atDesk([&] { seguranca.reset(); });
}

// The events' own connection, a second one from the desk to the server, is not encrypted: the
// alarms' texts travel over the main connection only.
TEST_F(CentralSite, TheEventsConnectionCarriesNamesAndCountsOnly)
{
    std::unique_ptr<Desk> seguranca = remoteDesk(QStringLiteral("SEGURANCA"));
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    settle(1s);
    recepcao.receive("Texto que fica na conexao principal");
    ASSERT_TRUE(waitUntil([&] { return !seguranca->heard.alarms.empty(); }));
    const QByteArray carried = relay.eventBytes();
    EXPECT_TRUE(carried.contains("VORLEN_ALARME")) << "the names travel in the clear";
    EXPECT_FALSE(carried.contains("Texto que fica")) << carried.toHex().toStdString();
    EXPECT_FALSE(carried.contains("Sala 12"));
    EXPECT_FALSE(carried.contains("RECEPCAO"));
    // Over the main connection they travel, encrypted.
    EXPECT_FALSE(relay.mainBytes().contains("Texto que fica"));
    EXPECT_FALSE(relay.mainBytes().contains("VORLEN_ALARME"));
    if (qEnvironmentVariableIsSet("VORLEN_SHOW_EVENT_BYTES"))
        std::cout << carried.toHex(' ').toStdString() << "\n";
    atDesk([&] { seguranca.reset(); });
}

TEST_F(CentralSite, ALogWithoutTheFeedIsHeardAsNothingAndNoFault)
{
    ScratchDatabase own;
    Desk alone(own.settings(), QStringLiteral("SOZINHA"));
    Desk other(own.settings(), QStringLiteral("OUTRA"));
    other.receive("Sem feed");
    settle(2s);
    EXPECT_TRUE(alone.heard.alarms.empty());
    EXPECT_TRUE(alone.heard.states.empty());
}

// The server numbers the rows of the feed itself: the number that an insert gives (a desk's, the
// log's owner's) is not taken, so that no desk is left waiting below it for the next alarm.
TEST_F(CentralSite, ANumberThatAnInsertGivesIsReplacedByTheServers)
{
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    std::unique_ptr<Desk> seguranca = remoteDesk(QStringLiteral("SEGURANCA"));
    settle(1s);
    recepcao.receive("Antes do numero enorme");
    ASSERT_TRUE(waitUntil([&] { return seguranca->heard.alarms.size() == 1; }));

    database.execute(
        {QStringLiteral("insert into ENTRADAS (ID, MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, "
                        "LOCAL, MENSAGEM) values (9223372036854775000, 'OUTRA', 77, 1, "
                        "current_timestamp, 0, 'Sala 9', 'Numero enorme')"),
         QStringLiteral("insert into ATENDIMENTOS (ID, DIARIO, SEQUENCIA, MESA, ATENDIDO) values "
                        "(9223372036854775000, 77, 1, 'OUTRA', current_timestamp)")});
    EXPECT_EQ(database.count(QStringLiteral("select count(*) from ENTRADAS where ID > 1000000")),
              0);
    EXPECT_EQ(
        database.count(QStringLiteral("select count(*) from ATENDIMENTOS where ID > 1000000")), 0);

    const EntryIdentity after = recepcao.receive("Depois do numero enorme");
    ASSERT_TRUE(waitUntil([&] { return seguranca->heard.alarms.size() == 2; }, 10s))
        << "the next real alarm did not come up at the other desk";
    EXPECT_EQ(seguranca->heard.alarms.back().entry, after);
    seguranca->feed.attend({after});
    ASSERT_TRUE(waitUntil([&] {
        for (const SiteAttendance& attendance : recepcao.heard.attendances)
            if (attendance.entry == after)
                return true;
        return false;
    })) << "the attendance after the huge number did not reach the other desk";
    atDesk([&] { seguranca.reset(); });
}

// A journal copied from another desk (a cloned machine, a restored home folder) writes under the
// identity of that desk's journal: the server refuses it there, and the journal goes on under a
// new identity of its own, losing nothing, while the other desk's journal keeps its own.
TEST_F(CentralSite, AJournalOfAnotherDeskGoesOnUnderANewIdentity)
{
    QTemporaryDir folder;
    const QString original = folder.filePath(QStringLiteral("recepcao"));
    const QString copy = folder.filePath(QStringLiteral("copia"));
    quint64 identity = 0;
    {
        Journal journal(original);
        journal.open();
        JournalWriter writer(Desk::named(database.settings(), QStringLiteral("RECEPCAO")), journal);
        journal.appendAlarm(Clock::now(), "Sala 1", "Da recepcao");
        ASSERT_TRUE(writer.write()) << writer.logFailure().toStdString();
        identity = journal.identity();
    }
    ASSERT_TRUE(QFile::copy(original, copy));

    Journal cloned(copy);
    cloned.open();
    ASSERT_EQ(cloned.identity(), identity);
    QTemporaryDir refusedFolder;
    JournalWriter writer(Desk::named(database.settings(), QStringLiteral("SEGURANCA")), cloned,
                         refusedFolder.filePath(QStringLiteral("refused-entries.csv")));
    cloned.appendAlarm(Clock::now(), "Sala 2", "Da copia, primeiro");
    cloned.appendAlarm(Clock::now(), "Sala 2", "Da copia, segundo");
    ASSERT_TRUE(writer.write()) << writer.logFailure().toStdString();
    EXPECT_TRUE(writer.isLogWritable()) << writer.logFailure().toStdString();
    EXPECT_EQ(cloned.unloggedCount(), 0u);
    EXPECT_NE(cloned.identity(), identity);
    EXPECT_FALSE(QFile::exists(refusedFolder.filePath(QStringLiteral("refused-entries.csv"))));
    EXPECT_EQ(rowsWith("Da copia, primeiro"), 1);
    EXPECT_EQ(rowsWith("Da copia, segundo"), 1);
    const auto entriesOf = [&](quint64 journal, const char* mesa) {
        return database.count(QStringLiteral("select count(*) from ENTRADAS where DIARIO = %1 and "
                                             "MESA = :MESA")
                                  .arg(static_cast<qint64>(journal)),
                              {{QStringLiteral("MESA"), QString::fromLatin1(mesa)}});
    };
    EXPECT_EQ(entriesOf(identity, "SEGURANCA"), 0);
    EXPECT_EQ(entriesOf(cloned.identity(), "SEGURANCA"), 2);
    EXPECT_EQ(entriesOf(identity, "RECEPCAO"), 1);
    // The original's alarms under that identity are the other desk's: the copy's feed shows them.
    const std::vector<quint64> own = cloned.identities();
    EXPECT_EQ(std::count(own.begin(), own.end(), identity), 0);
}

// What the history makes of a log's events: the list's row, and the event that an export or a
// report carries, each as "message: desk", newest first.
struct DeskColumn
{
    QStringList listed;
    QStringList exported;
};

DeskColumn deskColumnOf(const ConnectionSettings& settings)
{
    struct Collected : HistoryEventSink
    {
        void begin(qint64) override {}
        bool take(const HistoryEvent& event) override
        {
            texts << event.mensagem + QStringLiteral(": ") + event.mesa;
            return true;
        }
        QStringList texts;
    };
    Journal journal;
    test::EventLogAndHistory log(settings, journal);
    const QDateTime from = Clock::now().addDays(-1);
    const QDateTime to = Clock::now().addDays(1);
    test::openHistory(log, from, to);
    DeskColumn column;
    const HistoryDataSet& set = log.history();
    for (int row = 0; row < set.rowCount(); ++row)
        column.listed << set.data(set.index(row, HistoryDataSet::MENSAGEM)).toString() +
                             QStringLiteral(": ") +
                             set.data(set.index(row, HistoryDataSet::MESA)).toString();
    Collected events;
    test::readEvents(log, from, to, events);
    column.exported = events.texts;
    return column;
}

// An attendance as another desk records it, at a time of the test's choosing.
void attendAt(const ScratchDatabase& database, const EntryIdentity& entry, const char* desk,
              const QDateTime& when)
{
    const auto attachment = database.attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    {
        FbStatement insert(
            *attachment,
            QStringLiteral("insert into ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, "
                           "ATENDIDO) values (:DIARIO, :SEQUENCIA, :MESA, :ATENDIDO)"));
        insert.prepare(transaction);
        insert.setInteger(QStringLiteral("DIARIO"), static_cast<qint64>(entry.journal));
        insert.setInteger(QStringLiteral("SEQUENCIA"), static_cast<qint64>(entry.sequence));
        insert.setText(QStringLiteral("MESA"), QString::fromLatin1(desk));
        insert.setTimestamp(QStringLiteral("ATENDIDO"), when);
        insert.execute(transaction);
    }
    transaction.commit();
}

TEST(CentralHistory, NamesTheReceivingDeskAndWhoAttendedInTheListAndTheExport)
{
    ScratchDatabase database(ScratchDatabase::centralDefinition());
    const QDateTime now = Clock::now();
    // A minute ahead, so that the desks' start entries come after these in the list.
    const QDateTime second =
        QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()))
            .addSecs(60);
    JournalLog recepcao(Desk::named(database.settings(), QStringLiteral("RECEPCAO")));
    JournalLog seguranca(Desk::named(database.settings(), QStringLiteral("SEGURANCA")));
    const auto receive = [](JournalLog& desk, const char* mensagem, const QDateTime& when) {
        desk.journal.appendAlarm(when, "Sala 12", mensagem);
        const quint64 sequence = desk.journal.unloggedEntries().back().sequence;
        EXPECT_TRUE(desk.writer.write()) << desk.writer.logFailure().toStdString();
        return EntryIdentity{desk.journal.identity(), sequence};
    };
    const EntryIdentity twice = receive(recepcao, "Duas mesas atenderam", second.addSecs(1));
    receive(recepcao, "Ninguem atendeu", second.addSecs(2));
    const EntryIdentity once = receive(seguranca, "Uma mesa atendeu", second.addSecs(3));
    // Recorded out of order: the later attendance first.
    attendAt(database, twice, "RECEPCAO", QDateTime(now.date(), QTime(7, 15, 40)));
    attendAt(database, twice, "SEGURANCA", QDateTime(now.date(), QTime(7, 15, 32)));
    attendAt(database, once, "SEGURANCA", QDateTime(now.date(), QTime(7, 16, 1)));
    // A row that some other program wrote, without an entry.
    test::insertEvents(database, {{second.addSecs(4), "Sala 3", "Sem entrada"}});

    const QStringList expected{
        QStringLiteral("Sem entrada: "),
        QStringLiteral("Uma mesa atendeu: SEGURANCA — atendido por SEGURANCA 07:16:01"),
        QStringLiteral("Ninguem atendeu: RECEPCAO"),
        QStringLiteral("Duas mesas atenderam: RECEPCAO — atendido por SEGURANCA 07:15:32, "
                       "RECEPCAO 07:15:40"),
    };
    const DeskColumn column = deskColumnOf(database.settings());
    // The start entries of the two desks, and of the history's own log, come after.
    ASSERT_GE(column.listed.size(), expected.size());
    EXPECT_EQ(column.listed.mid(0, expected.size()), expected);
    EXPECT_EQ(column.exported, column.listed);
}

// A desk's own log and a log set up before the entries know no desk: every event is listed all
// the same, the column empty.
TEST(CentralHistory, ALogWithoutTheFeedListsEveryEventWithoutADesk)
{
    for (const auto& [name, definition] :
         {std::pair{"own", ScratchDatabase::historicoDefinition()},
          std::pair{"legacy", ScratchDatabase::historicoDefinition().mid(0, 2)}}) {
        SCOPED_TRACE(name);
        ScratchDatabase database(definition);
        {
            JournalLog recepcao(Desk::named(database.settings(), QStringLiteral("RECEPCAO")));
            recepcao.journal.appendAlarm(Clock::now().addSecs(60), "Sala 12", "Alarme");
            EXPECT_TRUE(recepcao.writer.write()) << recepcao.writer.logFailure().toStdString();
        }
        const DeskColumn column = deskColumnOf(database.settings());
        ASSERT_GE(column.listed.size(), 2) << column.listed.join(u'|').toStdString();
        EXPECT_EQ(column.listed.front(), QStringLiteral("Alarme: "));
        EXPECT_TRUE(column.listed.contains(QStringLiteral("Sistema inicializado: ")));
        for (const QString& row : column.listed)
            EXPECT_TRUE(row.endsWith(QStringLiteral(": "))) << row.toStdString();
        EXPECT_EQ(column.exported, column.listed);
    }
}

// A desk that ends while the server hangs (its process stopped: the machine still answers, the
// server never does) is not held by its feed: the feed lets go after the time it is given, and
// ends for good once the server answers again.
TEST(SiteFeedServerLost, EndingWhileTheServerHangsWaitsOnlyAsLongAsItIsGiven)
{
    ScratchDatabase database(ScratchDatabase::centralDefinition());
    Desk recepcao(database.settings(), QStringLiteral("RECEPCAO"));
    Desk seguranca(database.settings(), QStringLiteral("SEGURANCA"));
    recepcao.receive("Antes de parar");
    ASSERT_TRUE(waitUntil([&] { return !seguranca.heard.alarms.empty(); }))
        << "the feed listens before the server stops";

    ASSERT_EQ(shell(QStringLiteral("pkill -STOP -x firebird")), 0);
    const bool ended = seguranca.feed.finish(1s);
    ASSERT_EQ(shell(QStringLiteral("pkill -CONT -x firebird")), 0);
    EXPECT_FALSE(ended) << "a stopped server let the feed detach";
    EXPECT_TRUE(seguranca.feed.finish(std::chrono::milliseconds::max()));
}

} // namespace
} // namespace vorlen
