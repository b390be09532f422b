// Every alarm of the site reaches every other desk once, also at the feed's edges: a read cut in
// the middle of its rows, rows and attendances committed out of the order of their numbers, an
// attendance whose commit went unanswered or that comes just before the end, a desk whose journal
// was made anew, a log whose numbers start again.
#include "common/Error.h"
#include "firebird/FbAttachment.h"
#include "firebird/FbTransaction.h"
#include "support/CaseTable.h"
#include "support/DiagnosticsCapture.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"
#include "support/SiteDesk.h"
#include "support/Wait.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::Desk;
using test::DiagnosticsCapture;
using test::Heard;
using test::ScratchDatabase;
using test::ServerRelay;
using test::settle;
using test::waitUntil;

QString timestampText(const QDateTime& when)
{
    return QLatin1Char('\'') + when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
           QLatin1Char('\'');
}

// An alarm as another desk logs it, received now.
QString alarmRow(const char* mesa, const EntryIdentity& entry, const QString& mensagem,
                 const QString& local = QStringLiteral("Sala 1"))
{
    return QStringLiteral("insert into ENTRADAS (MESA, DIARIO, SEQUENCIA, RECEBIDO, TIPO, LOCAL, "
                          "MENSAGEM) values ('%1', %2, %3, %4, 1, '%5', '%6')")
        .arg(QLatin1String(mesa))
        .arg(entry.journal)
        .arg(entry.sequence)
        .arg(timestampText(Clock::now()), local, mensagem);
}

QString attendanceRow(const char* mesa, const EntryIdentity& entry,
                      const QDateTime& when = Clock::now())
{
    return QStringLiteral("insert into ATENDIMENTOS (DIARIO, SEQUENCIA, MESA, ATENDIDO) "
                          "values (%1, %2, '%3', %4)")
        .arg(entry.journal)
        .arg(entry.sequence)
        .arg(QLatin1String(mesa), timestampText(when));
}

// Another desk's transaction, on a connection of the test's own, open until the test ends it.
class OpenTransaction
{
public:
    explicit OpenTransaction(const ScratchDatabase& database)
        : attachment_(database.attach()), transaction_(*attachment_)
    {
        transaction_.start();
    }

    void execute(const QString& statement)
    {
        attachment_->executeImmediate(transaction_, statement);
    }
    void commit() { transaction_.commit(); }
    void rollback() { transaction_.rollback(); }

private:
    std::unique_ptr<FbAttachment> attachment_;
    FbTransaction transaction_;
};

class SiteFeedOnce : public testing::Test
{
protected:
    SiteFeedOnce() : database(ScratchDatabase::centralDefinition()) {}

    qint64 attendancesBy(const char* mesa, const EntryIdentity& entry) const
    {
        return database.count(QStringLiteral("select count(*) from ATENDIMENTOS where DIARIO = %1 "
                                             "and SEQUENCIA = %2 and MESA = '%3'")
                                  .arg(entry.journal)
                                  .arg(entry.sequence)
                                  .arg(QLatin1String(mesa)));
    }

    ConnectionSettings deskSettings(const QString& name) const
    {
        return Desk::named(database.settings(), name);
    }

    ScratchDatabase database;
};

// A desk that could not hear catches up on hundreds of alarms; the link goes down while their
// rows come. What was read before the cut is shown, the rest once the desk hears again: each
// alarm once.
TEST_F(SiteFeedOnce, ACatchUpCutInTheMiddleOfItsRowsShowsEveryAlarmOnce)
{
    ServerRelay relay(QStringLiteral("127.0.0.1"), 0);
    const ConnectionSettings account = database.settings();
    ConnectionSettings throughRelay =
        ConnectionSettings::forServer(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                                      database.connectionString().section(QLatin1Char(':'), 1),
                                      account.userName, account.password);
    throughRelay.desk = QStringLiteral("SEGURANCA");
    Journal journal;
    SiteFeed feed(throughRelay, journal, 15min);
    Heard heard(feed);
    database.execute({alarmRow("BRAVO", {7, 1}, QStringLiteral("Antes"))});
    ASSERT_TRUE(waitUntil([&] { return heard.alarms.size() == 1; }));

    // Long texts, so that the rows take many answers of the server.
    relay.stall();
    constexpr int missed = 300;
    QStringList rows;
    QStringList expected{QStringLiteral("Antes")};
    for (int i = 0; i < missed; ++i) {
        const QString mensagem = QStringLiteral("Perdido %1 ").arg(i, 3, 10, QLatin1Char('0')) +
                                 QString(180, QLatin1Char('m'));
        rows << alarmRow("BRAVO", {7, static_cast<quint64>(2 + i)}, mensagem,
                         QString(150, QLatin1Char('l')));
        expected << mensagem;
    }
    database.execute(rows);
    relay.cut();
    relay.cutAfter(48 * 1024);
    relay.resume();

    ASSERT_TRUE(waitUntil([&] { return heard.alarms.size() >= missed + 1u; }, 60s))
        << heard.alarms.size() << " of " << missed + 1 << " alarms shown";
    settle(2s);
    EXPECT_EQ(relay.cuts(), 1) << "the rows came before the cut";
    EXPECT_EQ(heard.messages(), expected);
}

// Another desk drains its backlog after an outage: its rows take their numbers before the desk
// starts and are committed after the desk has read past them.
TEST_F(SiteFeedOnce, AnAlarmNumberedBeforeTheStartAndCommittedAfterItIsShown)
{
    OpenTransaction draining(database);
    draining.execute(alarmRow("BRAVO", {7, 1}, QStringLiteral("Numerado antes")));
    database.execute({alarmRow("CHARLIE", {8, 1}, QStringLiteral("Gravado antes"))});
    Desk seguranca(database.settings(), QStringLiteral("SEGURANCA"));
    ASSERT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 1; }));

    draining.commit();
    EXPECT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 2; }));
    settle(1s);
    EXPECT_EQ(seguranca.heard.messages(),
              (QStringList{QStringLiteral("Gravado antes"), QStringLiteral("Numerado antes")}));
}

TEST_F(SiteFeedOnce, AnAttendanceCommittedOutOfOrderIsShown)
{
    Desk seguranca(database.settings(), QStringLiteral("SEGURANCA"));
    const EntryIdentity entry{7, 1};
    database.execute({alarmRow("BRAVO", entry, QStringLiteral("Atendido por duas"))});
    ASSERT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 1; }));

    OpenTransaction slow(database);
    slow.execute(attendanceRow("BRAVO", entry));
    database.execute({attendanceRow("CHARLIE", entry)});
    ASSERT_TRUE(waitUntil([&] { return seguranca.heard.attendances.size() == 1; }));
    slow.commit();
    ASSERT_TRUE(waitUntil([&] { return seguranca.heard.attendances.size() == 2; }));
    settle(1s);
    ASSERT_EQ(seguranca.heard.attendances.size(), 2u);
    EXPECT_EQ(seguranca.heard.attendances[0].desk, QStringLiteral("CHARLIE"));
    EXPECT_EQ(seguranca.heard.attendances[1].desk, QStringLiteral("BRAVO"));
}

// The desk's attendance was sent before, and the answer to its commit was lost: whether the
// server took it is not known. As the log stands when the desk tries again.
struct EarlierTry
{
    const char* name;
    // The earlier try's row is still under way at the new try, and ends so afterwards; without
    // this, it was committed before.
    std::optional<bool> committedLater;
};
NAMED_CASE(EarlierTry);

class SiteFeedAttendanceAgain : public SiteFeedOnce, public testing::WithParamInterface<EarlierTry>
{};

TEST_P(SiteFeedAttendanceAgain, IsRecordedOnce)
{
    const EarlierTry& earlier = GetParam();
    Desk seguranca(database.settings(), QStringLiteral("SEGURANCA"));
    const EntryIdentity entry{7, 1};
    database.execute({alarmRow("BRAVO", entry, QStringLiteral("Silenciado"))});
    ASSERT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 1; }));

    std::optional<OpenTransaction> underWay;
    if (earlier.committedLater) {
        underWay.emplace(database);
        underWay->execute(attendanceRow("SEGURANCA", entry));
    } else {
        database.execute({attendanceRow("SEGURANCA", entry)});
    }
    seguranca.feed.attend({entry});
    settle(3s);
    if (earlier.committedLater) {
        if (*earlier.committedLater)
            underWay->commit();
        else
            underWay->rollback();
    }
    ASSERT_TRUE(waitUntil([&] { return attendancesBy("SEGURANCA", entry) >= 1; }));
    settle(3s);
    EXPECT_EQ(attendancesBy("SEGURANCA", entry), 1);

    // And the desk hears on.
    database.execute({alarmRow("BRAVO", {7, 2}, QStringLiteral("Depois"))});
    EXPECT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 2; }));
    EXPECT_TRUE(std::find(seguranca.heard.states.begin(), seguranca.heard.states.end(), false) ==
                seguranca.heard.states.end())
        << "the desk stopped hearing the site";
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteFeedAttendanceAgain,
                         testing::Values(EarlierTry{"Committed", std::nullopt},
                                         EarlierTry{"UnderWayThenUndone", false},
                                         EarlierTry{"UnderWayThenCommitted", true}),
                         test::caseName);

// The operator silences, and the program ends at once: the feed is still busy with its first
// read when both are asked of it.
TEST_F(SiteFeedOnce, ASilenciarJustBeforeTheEndIsRecorded)
{
    const EntryIdentity entry{7, 1};
    database.execute({alarmRow("BRAVO", entry, QStringLiteral("Silenciado no fim"))});
    Journal journal;
    SiteFeed feed(deskSettings(QStringLiteral("SEGURANCA")), journal, 15min);
    feed.attend({entry});
    ASSERT_TRUE(feed.finish(std::chrono::milliseconds::max()));
    EXPECT_EQ(attendancesBy("SEGURANCA", entry), 1);
}

// How a desk's journal comes to a new identity, between two runs or during one.
struct MadeAnew
{
    const char* name;
    // Given the desk, with an alarm of its own unattended in the log, and its journal's path;
    // leaves a desk of the same name running with the journal at that path.
    std::function<void(std::optional<Desk>& desk, const ConnectionSettings& settings,
                       const QString& path)>
        renew;
};
NAMED_CASE(MadeAnew);

class SiteFeedOwnJournal : public SiteFeedOnce, public testing::WithParamInterface<MadeAnew>
{};

void runAgain(std::optional<Desk>& desk, const ConnectionSettings& settings, const QString& path)
{
    desk.reset();
    desk.emplace(settings, QStringLiteral("RECEPCAO"), 15min, path);
}

TEST_P(SiteFeedOwnJournal, KeepsTheDesksOwnAlarmsItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    std::optional<Desk> recepcao;
    recepcao.emplace(database.settings(), QStringLiteral("RECEPCAO"), 15min, path);
    recepcao->receive("Da propria mesa");
    const quint64 before = recepcao->log.journal.identity();

    GetParam().renew(recepcao, database.settings(), path);
    EXPECT_NE(recepcao->log.journal.identity(), before);
    database.execute({alarmRow("BRAVO", {7, 1}, QStringLiteral("De outra mesa"))});
    ASSERT_TRUE(waitUntil([&] { return !recepcao->heard.alarms.empty(); }));
    settle(1s);
    EXPECT_EQ(recepcao->heard.messages(), QStringList{QStringLiteral("De outra mesa")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteFeedOwnJournal,
    testing::Values(
        // Shown and logged, the journal is emptied; its next opening draws a new identity.
        MadeAnew{
            "EmptiedAndOpenedAgain",
            [](std::optional<Desk>& desk, const ConnectionSettings& settings, const QString& path) {
                desk->log.journal.markShown(UINT64_MAX);
                runAgain(desk, settings, path);
            }},
        MadeAnew{
            "ItsFileLost",
            [](std::optional<Desk>& desk, const ConnectionSettings& settings, const QString& path) {
                desk.reset();
                QFile::remove(path);
                runAgain(desk, settings, path);
            }},
        // The log held other entries under its numbers (a journal brought back from a copy).
        MadeAnew{"RenewedDuringTheRun",
                 [](std::optional<Desk>& desk, const ConnectionSettings&, const QString&) {
                     desk->log.journal.renewIdentity();
                     desk->receive("Da propria mesa, depois");
                 }}),
    test::caseName);

// The log restored from a backup taken after the first alarm: the later rows are gone, and the
// numbers after it are given out again.
TEST_F(SiteFeedOnce, NumbersThatStartAgainAreToldOnceAndReadOn)
{
    DiagnosticsCapture diagnostics;
    database.execute({alarmRow("BRAVO", {7, 1}, QStringLiteral("Um"))});
    const qint64 first = database.count(QStringLiteral("select max(ID) from ENTRADAS"));
    database.execute({alarmRow("BRAVO", {7, 2}, QStringLiteral("Dois")),
                      alarmRow("BRAVO", {7, 3}, QStringLiteral("Tres"))});
    Desk seguranca(database.settings(), QStringLiteral("SEGURANCA"));
    ASSERT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 3; }));

    database.execute({QStringLiteral("delete from ENTRADAS where ID > %1").arg(first)});
    // The server numbers the entries from its sequence, whatever an insert or the table's own
    // identity says.
    database.execute({QStringLiteral("alter sequence ENTRADAS_NUMERO restart with %1").arg(first)});
    database.execute({alarmRow("BRAVO", {7, 4}, QStringLiteral("Depois da restauracao"))});
    ASSERT_EQ(database.count(QStringLiteral("select max(ID) from ENTRADAS")), first + 1);
    EXPECT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 4; }));
    database.execute({alarmRow("BRAVO", {7, 5}, QStringLiteral("E mais um"))});
    EXPECT_TRUE(waitUntil([&] { return seguranca.heard.alarms.size() == 5; }));
    settle(1s);
    EXPECT_EQ(seguranca.heard.messages(),
              (QStringList{QStringLiteral("Um"), QStringLiteral("Dois"), QStringLiteral("Tres"),
                           QStringLiteral("Depois da restauracao"), QStringLiteral("E mais um")}));
    const QStringList told = diagnostics.lines().filter(QStringLiteral("numbers its entries anew"));
    EXPECT_EQ(told.size(), 1) << diagnostics.lines().join(u'\n').toStdString();
}

// The set-up's upgrade of a central log made before the key on an attendance's entry and desk:
// the repeats that an older program left are merged, every other row kept, and from then on a
// repeat is refused.
TEST(CentralLogUpgrade, AddsTheAttendanceKeyKeepingEveryRowButTheRepeats)
{
    // A log as the set-up made it before the key: the statements from the key's on came later.
    QStringList older = ScratchDatabase::centralDefinition();
    const auto key = std::find_if(older.begin(), older.end(), [](const QString& statement) {
        return statement.contains(QLatin1String("ATENDIMENTOS_MESA"));
    });
    ASSERT_NE(key, older.end());
    older.erase(key, older.end());
    ScratchDatabase database(older);
    const QDateTime first = Clock::now().addSecs(-60);
    database.execute({attendanceRow("SEGURANCA", {7, 1}, first),
                      attendanceRow("SEGURANCA", {7, 1}, first),
                      attendanceRow("SEGURANCA", {7, 1}, first.addSecs(5)),
                      attendanceRow("RECEPCAO", {7, 1}, first.addSecs(1)),
                      attendanceRow("SEGURANCA", {7, 2}, first.addSecs(2))});
    const auto ensure = [&] {
        QProcess setup;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORLEN_TEST_USER"), database.settings().userName);
        environment.insert(QStringLiteral("VORLEN_TEST_PASSWORD"), database.settings().password);
        setup.setProcessEnvironment(environment);
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("source \"$0\" && ensure_central_log \"$VORLEN_TEST_USER\" "
                                    "\"$VORLEN_TEST_PASSWORD\" \"$1\""),
                     QStringLiteral(VORLEN_FIREBIRD_ADMIN), database.connectionString()});
        EXPECT_TRUE(setup.waitForFinished(60000));
        EXPECT_EQ(setup.exitCode(), 0);
        return QString::fromUtf8(setup.readAll());
    };
    const QString upgraded = ensure();
    EXPECT_TRUE(upgraded.contains(QLatin1String("2 repeated attendances merged")))
        << upgraded.toStdString();
    EXPECT_TRUE(upgraded.contains(QLatin1String("unique key ATENDIMENTOS_MESA created")))
        << upgraded.toStdString();
    const auto rows = [&](const QString& where) {
        return database.count(QStringLiteral("select count(*) from ATENDIMENTOS where ") + where);
    };
    EXPECT_EQ(rows(QStringLiteral("1 = 1")), 3);
    EXPECT_EQ(rows(QStringLiteral("MESA = 'SEGURANCA' and SEQUENCIA = 1 and ATENDIDO = ") +
                   timestampText(first)),
              1)
        << "the earliest stays";
    EXPECT_THROW(database.execute({attendanceRow("SEGURANCA", {7, 2})}), Error);

    const QString again = ensure();
    EXPECT_TRUE(again.contains(QLatin1String("unique key ATENDIMENTOS_MESA already exists")))
        << again.toStdString();
    EXPECT_FALSE(again.contains(QLatin1String("merged"))) << again.toStdString();
    EXPECT_EQ(rows(QStringLiteral("1 = 1")), 3);
}

} // namespace
} // namespace vorlen
