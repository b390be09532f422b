// The alarm window and the history window share the window's thread. Whatever the history waits
// for on the server (a query, the count before an export, more rows, a comment, its first list at
// the start), an alarm that comes meanwhile is on screen in its usual time, the history window
// says that it waits and stays usable, and the history carries on once the server answers again.
// The program's own object graph, its log reached through a relay that the test stalls as a link
// that goes silent (the system still acknowledges what is sent; nothing comes back).
#include "desk/Main.h"
#include "entry/Program.h"
#include "eventlog/DB.h"
#include "firebird/FbSilenceWatch.h"
#include "gui/ErrorBox.h"
#include "history/EventHistory.h"
#include "historywindow/HistoricoForm.h"
#include "historywindow/HistoryCommands.h"
#include "intake/AlarmReceiver.h"
#include "support/DiagnosticsCapture.h"
#include "support/ErrorBoxReader.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"
#include "support/Wait.h"

#include <QDateEdit>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
using Comments = std::vector<std::optional<QByteArray>>;

const QDateTime runStart(QDate(2026, 3, 14), QTime(15, 9, 26));
const QDate day = runStart.date().addDays(-1);

class HistoryWaits : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each with a comment: the client library reads a comment from the server when its row
        // is fetched, so fetching rows waits on the server.
        std::vector<test::EventRow> rows;
        for (int i = 0; i < 3 * HistoryDataSet::fetchBatch; ++i)
            rows.push_back({QDateTime(day, QTime(8, 0)).addSecs(i),
                            QStringLiteral("Zona %1").arg(i), QStringLiteral("evento %1").arg(i),
                            QByteArray("visto")});
        test::insertEvents(database, rows);
        if (startsAtOnce())
            start();
    }

    void TearDown() override
    {
        relay.resume();
        program.reset();
    }

    virtual bool startsAtOnce() const { return true; }
    // The test, not the silence limit, ends a stall: the alarm has to come up while the history
    // still waits.
    virtual unsigned silenceLimit() const { return 600; }
    virtual unsigned connectLimit() const { return ConnectionSettings::connectTimeoutSeconds; }

    void start()
    {
        const ConnectionSettings account = database.settings();
        ConnectionSettings settings =
            ConnectionSettings::forServer(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                                          database.connectionString().section(QLatin1Char(':'), 1),
                                          account.userName, account.password);
        settings.wire.silenceTimeoutSeconds = silenceLimit();
        settings.wire.connectTimeoutSeconds = connectLimit();
        program = std::make_unique<Program>();
        program->start({settings, folder.filePath(QStringLiteral("journal")), 0});
        program->show();
        ASSERT_TRUE(waitUntil([&] { return program->alarmWindow()->isPastFirstPaint(); }));
        if (startsAtOnce()) {
            ASSERT_TRUE(waitUntil([&] { return history().isOpen(); }, 60s));
        }
    }

    HistoryDataSet& history() { return program->eventHistory()->history(); }
    TformHistorico& window() { return *program->historyWindow(); }
    HistoryCommands& commands() { return *window().findChild<HistoryCommands*>(); }
    QString status()
    {
        return window().findChild<QLabel*>(QStringLiteral("statusCaption"))->text();
    }
    int alarmsShown()
    {
        return program->alarmWindow()
            ->findChild<QTreeWidget*>(QStringLiteral("listaAtivos"))
            ->topLevelItemCount();
    }

    // Stalls the link, starts `operation` from the event loop and sends an alarm once it runs;
    // once the alarm is on screen, `atAlarm` looks at the history and the link carries again.
    // True when the alarm came up while the history still waited for the server, as `finished`
    // tells.
    bool alarmCameUpWhileWaiting(
        const std::function<void()>& operation, const std::function<bool()>& finished,
        const std::function<void()>& atAlarm = [] {})
    {
        relay.stall();
        std::atomic<bool> started{false};
        std::atomic<bool> resumed{false};
        const int before = alarmsShown();
        bool seen = false;
        bool whileWaiting = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (seen || alarmsShown() <= before)
                return;
            seen = true;
            whileWaiting = !finished();
            atAlarm();
            resumed = true;
            relay.resume();
        });
        watch.start(10);
        // Sent as the listener would, from a thread of its own.
        std::thread sender([&] {
            while (!started)
                std::this_thread::sleep_for(5ms);
            program->alarmReceiver()->receive("Portaria", "Alarme durante a espera");
            // Should the window's thread be held, the test ends the stall itself after a while
            // rather than hang.
            for (int waited = 0; waited < 3000 && !resumed; ++waited)
                std::this_thread::sleep_for(10ms);
            if (!resumed)
                relay.resume();
        });
        QTimer::singleShot(0, [&] {
            started = true;
            operation();
        });
        const bool ended = waitUntil([&] { return seen && finished(); }, 120s);
        sender.join();
        EXPECT_TRUE(ended) << "the alarm came up: " << seen;
        return whileWaiting;
    }

    test::PinnedClock clock{runStart};
    test::ScratchDatabase database;
    test::ServerRelay relay{QStringLiteral("127.0.0.1"), 0};
    QTemporaryDir folder;
    test::ErrorBoxReader boxes;
    std::unique_ptr<Program> program;
};

TEST_F(HistoryWaits, AlarmComesUpWhileAQueryWaitsAndTheWindowSaysSo)
{
    window().show();
    QString shown;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    EXPECT_TRUE(alarmCameUpWhileWaiting([&] { window().btnAtualizarClick(); },
                                        [&] { return !history().isQuerying(); },
                                        [&] {
                                            shown = status();
                                            cursor = window().cursor().shape();
                                        }));
    EXPECT_EQ(shown, QStringLiteral("Consultando…"));
    EXPECT_EQ(cursor, Qt::BusyCursor);
    EXPECT_TRUE(history().isOpen()) << "the query ran once the server answered";
    EXPECT_EQ(history().rowCount(), HistoryDataSet::fetchBatch);
    EXPECT_TRUE(waitUntil([&] { return status().isEmpty(); }));
    EXPECT_EQ(window().cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(HistoryWaits, AlarmComesUpWhileTheCountBeforeAnExportWaits)
{
    bool done = false;
    bool exported = false;
    const QString path = folder.filePath(QStringLiteral("eventos.csv"));
    EXPECT_TRUE(alarmCameUpWhileWaiting(
        [&] {
            exported = commands().exportTo(path);
            done = true;
        },
        [&] { return done; }));
    EXPECT_TRUE(exported);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(HistoryWaits, AlarmComesUpWhileMoreRowsWait)
{
    ASSERT_TRUE(history().canFetchMore({}));
    EXPECT_TRUE(
        alarmCameUpWhileWaiting([&] { history().fetchMore({}); },
                                [&] { return history().rowCount() > HistoryDataSet::fetchBatch; }));
    EXPECT_EQ(history().rowCount(), 2 * HistoryDataSet::fetchBatch);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(HistoryWaits, AlarmComesUpWhileACommentWaits)
{
    ASSERT_TRUE(history().setComment(QStringLiteral("visto durante a espera")));
    EXPECT_TRUE(alarmCameUpWhileWaiting([&] { history().setCurrentRow(1); },
                                        [&] { return !history().isPosting(); }));
    EXPECT_FALSE(history().isPending());
    EXPECT_EQ(history().currentRow(), 1);
    EXPECT_EQ(test::commentsOf(database, QStringLiteral("Sistema inicializado")),
              Comments{QByteArray("visto durante a espera")});
    EXPECT_TRUE(boxes.texts.empty());
}

// "Aplicar" while a query waits replaces it: the older answer, when it comes, never replaces the
// newer one's list. Meanwhile the window can be closed.
TEST_F(HistoryWaits, AQueryAskedAgainReplacesTheOneUnderWay)
{
    window().show();
    std::vector<int> listed;
    QObject::connect(&history(), &QAbstractItemModel::modelReset,
                     [&] { listed.push_back(history().rowCount()); });
    relay.stall();
    window().btnAtualizarClick();
    ASSERT_TRUE(history().isQuerying());
    // A date window without events.
    window().findChild<QDateEdit*>(QStringLiteral("editDataIni"))->setDate(QDate(2020, 1, 1));
    window().findChild<QDateEdit*>(QStringLiteral("editDataFim"))->setDate(QDate(2020, 1, 2));
    window().btnAplicarClick();
    window().close();
    EXPECT_FALSE(window().isVisible());
    relay.resume();
    ASSERT_TRUE(
        waitUntil([&] { return !program->eventHistory()->historyThread().isWaiting(); }, 60s));
    EXPECT_EQ(listed, std::vector<int>{0}) << "only the newer query's list was ever shown";
    EXPECT_TRUE(history().isOpen());
    EXPECT_EQ(history().windowStart().date(), QDate(2020, 1, 1));
    EXPECT_TRUE(boxes.texts.empty());
}

// A comment typed on a row of the list while a query is about to replace that list is stored on
// that row's event before the new rows are listed; none of the new list's rows gets it.
TEST_F(HistoryWaits, ACommentTypedWhileTheListIsReplacedGoesToItsEvent)
{
    // The list: the start entry, then "evento 299", "evento 298"...
    ASSERT_EQ(history().data(history().index(2, HistoryDataSet::MENSAGEM)).toString(),
              QStringLiteral("evento 298"));
    relay.stall();
    // Yesterday alone: the start entry is left out, and every row moves up by one.
    window().findChild<QDateEdit*>(QStringLiteral("editDataIni"))->setDate(day);
    window().findChild<QDateEdit*>(QStringLiteral("editDataFim"))->setDate(day);
    window().btnAplicarClick();
    history().setCurrentRow(2);
    ASSERT_TRUE(history().setComment(QStringLiteral("escrito durante a consulta")));
    relay.resume();
    ASSERT_TRUE(
        waitUntil([&] { return !program->eventHistory()->historyThread().isWaiting(); }, 60s));

    EXPECT_FALSE(history().isPending());
    EXPECT_EQ(history().data(history().index(0, HistoryDataSet::MENSAGEM)).toString(),
              QStringLiteral("evento 299"));
    EXPECT_EQ(history().currentRow(), 0) << "the new list starts at its first row";
    EXPECT_EQ(test::commentsOf(database, QStringLiteral("evento 298")),
              Comments{QByteArray("escrito durante a consulta")});
    EXPECT_EQ(test::commentsOf(database, QStringLiteral("evento 297")),
              Comments{QByteArray("visto")});
    EXPECT_EQ(history().data(history().index(1, HistoryDataSet::COMENTARIO)).toString(),
              QStringLiteral("escrito durante a consulta"))
        << "the new list shows it on its event";
    EXPECT_TRUE(boxes.texts.empty());
}

// With the silence limit of a connection off the machine, on this machine too: a server that
// has not answered for 10 s counts as lost, the history says so, and the next query attaches
// again.
class SilentServer : public HistoryWaits
{
protected:
    // What the program's settings give a server on this machine.
    unsigned silenceLimit() const override
    {
        return ConnectionSettings::forServer(QStringLiteral("127.0.0.1"), QStringLiteral("VORLEN"),
                                             {}, {})
            .wire.silenceTimeoutSeconds;
    }
};

TEST_F(SilentServer, CountsAsLostAndTheHistoryAttachesAgain)
{
    ASSERT_EQ(silenceLimit(), 10u);
    relay.stall();
    window().btnAtualizarClick();
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.empty(); }, 120s));
    EXPECT_EQ(boxes.texts, std::vector<QString>{ErrorBox::text(FbSilenceWatch::lostMessage(10))});
    EXPECT_FALSE(history().isOpen());
    EXPECT_FALSE(program->eventHistory()->historyState().attached)
        << "the silent connection is let go";

    relay.resume();
    window().btnAtualizarClick();
    ASSERT_TRUE(waitUntil([&] { return !history().isQuerying(); }, 60s));
    EXPECT_TRUE(history().isOpen());
    EXPECT_EQ(history().rowCount(), HistoryDataSet::fetchBatch);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// At the end the history gets as long as the writer to store a comment still pending; a server
// that does not answer by then is not waited for: the program ends around the history's thread,
// and says so.
class StalledEnd : public HistoryWaits
{
protected:
    // Attaching again through the stalled link waits as long as the test lets it.
    unsigned connectLimit() const override { return 600; }
};

TEST_F(StalledEnd, HistoryDoesNotHoldUpTheEnd)
{
    ASSERT_TRUE(history().setComment(QStringLiteral("pendente no fim")));
    // Both connections go; the writer's is let go at once at the end, while the history attaches
    // again to store the comment, through a link that has gone silent.
    relay.cut();
    relay.stall();
    test::DiagnosticsCapture diagnostics;
    program.reset();
    EXPECT_TRUE(diagnostics.lines().contains(
        QStringLiteral("vorlen: history: the server did not answer the history within 3 s; a "
                       "comment not stored by then is lost")))
        << diagnostics.lines().join(u'\n').toStdString();
}

// Last in this file: the failed start ends the program's loops (QCoreApplication::exit), and a
// loop started later in the same process would end at once.
// The program is up and shows alarms before the history's first list has come; the history
// window says that it is still reading. A server that never answers ends the start as one that
// is down does, in the error box, with the alarms shown meanwhile.
class HistoryWaitsAtStart : public HistoryWaits
{
protected:
    bool startsAtOnce() const override { return false; }
};

TEST_F(HistoryWaitsAtStart, AlarmsComeUpBeforeTheFirstListAndAStalledServerEndsTheStart)
{
    relay.stall();
    start();
    ASSERT_TRUE(program->alarmReceiver()->receive("Portaria", "Alarme na partida"));
    ASSERT_TRUE(waitUntil([&] { return alarmsShown() == 1; }, 60s));
    EXPECT_TRUE(history().isQuerying()) << "the first list has not come yet";
    window().show();
    EXPECT_EQ(status(), QStringLiteral("Consultando…"));

    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.empty(); }, 120s));
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Transaction is not active.")});
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(program->alarmWindow()->isVisible()) << "the alarm stays up";
}

} // namespace
} // namespace vorlen
