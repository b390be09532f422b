// The whole program as an operator and a panic button meet it: driven from outside through the
// display, the simulated button host and the database, never from inside the program.
#include "Operator.h"
#include "support/Desktop.h"
#include "support/EventLog.h"
#include "support/PanicButtonHost.h"
#include "support/Sound.h"
#include "support/Wait.h"

#include <QDateTime>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

TEST(OperatorScenario, AlarmSilenceCloseHistoryCommentAndSair)
{
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    EventLog log;
    // Earlier tests may have started the program within the same second.
    const qint64 earlierStarts = log.rows("SISTEMA", "Sistema inicializado", started);
    VorlenProcess vorlen;
    PanicButtonHost host;
    const int button = host.bind(4000);

    // 1. Start: the icon in the tray, no window on screen, the start entry in the log.
    ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !desktop::windowsNamed(alarmTitle).isEmpty(); }));
    EXPECT_TRUE(
        waitUntil([&] { return desktop::visibleWindowsOf(vorlen.pid(), alarmTitle).isEmpty(); }));
    // Written by the log's own thread, soon after.
    EXPECT_TRUE(waitUntil(
        [&] { return log.rows("SISTEMA", "Sistema inicializado", started) == earlierStarts + 1; }));
    desktop::screenshot(QStringLiteral("1-started-in-the-tray"));

    // The alarm comes a second later, so that it is the newest event of the history.
    settle(1100ms);

    // 2. An alarm: acknowledged, the window up on top, red then yellow, sounding, logged.
    const QString message = uniqueMessage("Paciente precisa de ajuda");
    const QString location = QStringLiteral("Enfermaria 3").leftJustified(32, ' ');
    host.send(button, "PANIC" + location.toLatin1() + message.toLatin1());
    EXPECT_EQ(host.receive(button, 5s), ack);
    const QString alarm = visibleWindow(vorlen, alarmTitle);
    ASSERT_FALSE(alarm.isEmpty());
    EXPECT_TRUE(desktop::netWmState(alarm).contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(waitUntil([] { return !desktop::trayHolds(QStringLiteral("vorlen")); }));
    EXPECT_TRUE(waitUntil([&] { return colourOf(alarm) == QColor(Qt::red); }, 3s));
    desktop::screenshot(QStringLiteral("2-alarm-red"));
    EXPECT_TRUE(waitUntil([&] { return colourOf(alarm) == QColor(Qt::yellow); }, 3s));
    desktop::screenshot(QStringLiteral("2-alarm-yellow"));
    const auto sound = recordPeak(1000ms);
    if (sound) {
        EXPECT_GT(*sound, 1000) << "the alarm sounds";
    }
    EXPECT_TRUE(waitUntil([&] { return log.rows(location, message, started) == 1; }));

    // 3. "Silenciar": silence, still flashing. "Fechar": the window goes, the icon comes back.
    desktop::clickAt(alarm, silenciar);
    if (sound) {
        EXPECT_TRUE(silentWithin(5s)) << "silenced";
    }
    const QColor before = colourOf(alarm);
    EXPECT_TRUE(waitUntil([&] { return colourOf(alarm) != before; }, 3s)) << "still flashing";
    desktop::clickAt(alarm, fechar);
    EXPECT_TRUE(waitUntil([&] { return !desktop::isViewable(alarm); }));
    EXPECT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }));

    // 4. A double click on the icon opens the history; "Atualizar" lists the alarm.
    const QString history = openHistoryFromTheIcon(vorlen);
    ASSERT_FALSE(history.isEmpty());

    // 5. A comment on the newest event, posted by moving to another row.
    const QString comment = uniqueMessage("Ligado para a seguranca");
    typeCommentOnNewestEvent(history, comment);
    desktop::screenshot(QStringLiteral("5-history-comment-typed"));
    desktop::clickAt(history, gridRow(1));
    // Stored and committed at once: another connection reads it.
    EXPECT_TRUE(waitUntil([&] { return log.rowsWithComment(comment.toLatin1(), started) == 1; }));
    desktop::screenshot(QStringLiteral("5-history-comment-posted"));

    // "Sair" from the icon's menu, with the keyboard.
    ASSERT_TRUE(chooseFromTrayMenu(vorlen, QStringLiteral("s")));
    EXPECT_EQ(vorlen.waitForExit(), 0);
    EXPECT_EQ(log.rows("SISTEMA", "Sistema finalizado", started), 1);
    EXPECT_TRUE(waitUntil([] { return !desktop::trayHolds(QStringLiteral("vorlen")); }));
}

TEST(OperatorScenario, AlarmComesInFrontOfTheHistoryWindow)
{
    VorlenProcess vorlen;
    PanicButtonHost host;
    const int button = host.bind(4000);
    ASSERT_TRUE(vorlen.waitForTrayIcon());
    const QString history = openHistoryFromTheIcon(vorlen);
    ASSERT_FALSE(history.isEmpty());

    host.send(button, "PANIC" + QByteArray(32, ' ') + "na frente");
    EXPECT_EQ(host.receive(button, 5s), ack);
    const QString alarm = visibleWindow(vorlen, alarmTitle);
    ASSERT_FALSE(alarm.isEmpty());
    // Raised above the history window once the window manager has restacked.
    EXPECT_TRUE(stackedAbove(alarm, history, 3s));
    desktop::screenshot(QStringLiteral("alarm-in-front-of-history"));
    vorlen.terminate();
    EXPECT_EQ(vorlen.waitForExit(), 0);
}

TEST(ServerDownAtStart, ShowsTheErrorBoxAndExitsZero)
{
    ServerRestart restart;
    ASSERT_EQ(firebirdServer("stop"), 0);

    VorlenProcess vorlen;
    const QString message = QStringLiteral("vorlen: Transaction is not active.");
    ASSERT_TRUE(waitUntil([&] { return vorlen.errorOutput().contains(message); }, 30s))
        << vorlen.errorOutput().toStdString();
    const QString box = visibleWindow(vorlen, QStringLiteral("vorlen"));
    ASSERT_FALSE(box.isEmpty());
    desktop::screenshot(QStringLiteral("server-down-error-box"));
    EXPECT_TRUE(pressUntilGone(box, QStringLiteral("Return")));
    EXPECT_EQ(vorlen.waitForExit(), 0);
    EXPECT_TRUE(waitUntil([] { return !desktop::trayHolds(QStringLiteral("vorlen")); }));
}

TEST(ServerDownAtStart, TrayMenuStaysSafeWhileTheErrorBoxIsUp)
{
    ServerRestart restart;
    ASSERT_EQ(firebirdServer("stop"), 0);

    VorlenProcess vorlen;
    const QString box = visibleWindow(vorlen, QStringLiteral("vorlen"));
    ASSERT_FALSE(box.isEmpty()) << vorlen.errorOutput().toStdString();
    // The icon docks on its own time: on a loaded machine it may come after the box.
    ASSERT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }, 10s));

    // The history window does not exist: "Histórico de eventos" does nothing.
    ASSERT_TRUE(chooseFromTrayMenu(vorlen, QStringLiteral("h")));
    settle(1000ms);
    EXPECT_TRUE(vorlen.running());
    EXPECT_TRUE(desktop::isViewable(box));

    // "Sair" ends the program.
    ASSERT_TRUE(chooseFromTrayMenu(vorlen, QStringLiteral("s")));
    EXPECT_EQ(vorlen.waitForExit(), 0);
}

} // namespace
