// The real vorlen on the test display, met as an operator and a panic button meet it.
#include "Operator.h"
#include "StartedProgram.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/EventLog.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

using Program = StartedProgram;

TEST_F(Program, StartsHiddenInTheTrayAndAnswersAlarms)
{
    // The window came up with the loop and its first paint put it away again. The search is
    // asked until it answers (once under ASan it came back empty here).
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] {
        windows = desktop::windowsNamed(QStringLiteral("Vorlen 1.00"));
        return !windows.isEmpty();
    }));
    EXPECT_TRUE(waitUntil([&] { return !desktop::isViewable(windows.first()); }));

    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    // vorlen-send listens on port 4000 itself, so it runs on a button host of its own.
    PanicButtonHost installer;
    EXPECT_EQ(installer.run(QStringLiteral("%1 %2 'Sala 3' 'Socorro'")
                                .arg(vorlenSendExecutable(), installer.receiverAddress())),
              0);
}

TEST_F(Program, AlarmComesUpAboveOrdinaryWindowsFlashesAndIsLogged)
{
    // An ordinary window that has the focus when the alarm comes.
    QProcess ordinary;
    endsWithTheTest(ordinary);
    ordinary.start(QStringLiteral("xmessage"),
                   {QStringLiteral("-center"), QStringLiteral("ordinary window")});
    QStringList ordinaryWindow;
    ASSERT_TRUE(waitUntil([&] {
        ordinaryWindow = desktop::windowsNamed(QStringLiteral("xmessage"));
        return !ordinaryWindow.isEmpty();
    }));
    desktop::typeInto(ordinaryWindow.first(), QStringLiteral("shift"));

    const QDateTime sent = QDateTime::currentDateTime().addSecs(-1);
    const QString message = uniqueMessage("alarme e2e");
    host.send(button, "PANIC" + QByteArray("Portaria").leftJustified(32, ' ') + message.toLatin1());
    EXPECT_EQ(host.receive(button, 5s), ack);

    QStringList alarmWindow;
    ASSERT_TRUE(waitUntil([&] {
        alarmWindow = desktop::visibleWindowsOf(vorlen.pid(), QStringLiteral("Vorlen 1.00"));
        return !alarmWindow.isEmpty();
    }));
    // Kept above, and stacked above the ordinary window (the list runs bottom to top), once the
    // window manager has handled the new window.
    EXPECT_TRUE(waitUntil(
        [&] { return desktop::netWmState(alarmWindow.first()).contains("_NET_WM_STATE_ABOVE"); },
        3s))
        << desktop::netWmState(alarmWindow.first()).toStdString();
    EXPECT_TRUE(stackedAbove(alarmWindow.first(), ordinaryWindow.first(), 3s));
    EXPECT_TRUE(waitUntil([] { return !desktop::trayHolds(QStringLiteral("vorlen")); }));

    desktop::screenshot(QStringLiteral("alarm-window-red"));
    settle(1000ms);
    desktop::screenshot(QStringLiteral("alarm-window-yellow"));

    EXPECT_TRUE(waitUntil([&] {
        return EventLog().rows(QStringLiteral("Portaria").leftJustified(32, ' '), message, sent) ==
               1;
    }));
    ordinary.kill();
    ordinary.waitForFinished();
}

TEST_F(Program, RefusesEveryCloseRequest)
{
    host.send(button, "PANIC" + QByteArray(32, ' ') + "feche-me");
    EXPECT_EQ(host.receive(button, 5s), ack);
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] {
        windows = desktop::visibleWindowsOf(vorlen.pid(), QStringLiteral("Vorlen 1.00"));
        return !windows.isEmpty();
    }));
    const QString window = windows.first();

    // Alt+F4, as the operator would press it, and a close asked by another program through the
    // window manager (_NET_CLOSE_WINDOW): both reach the window as a close request.
    desktop::typeInto(window, QStringLiteral("alt+F4"));
    settle(500ms);
    EXPECT_TRUE(desktop::isViewable(window));
    desktop::output(QStringLiteral("wmctrl -i -c %1").arg(window));
    settle(500ms);
    EXPECT_TRUE(desktop::isViewable(window));
    EXPECT_TRUE(vorlen.running());
}

TEST_F(Program, TrayIconComesBackWhenTheTrayHostRestarts)
{
    ASSERT_EQ(shell(QStringLiteral("'%1' tray").arg(QLatin1String(VORLEN_RIG_SCRIPT))), 0);
    EXPECT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }));
}

TEST_F(Program, MenuAccessKeyHOpensTheHistory)
{
    ASSERT_TRUE(chooseFromTrayMenu(vorlen, QStringLiteral("h")));
    EXPECT_TRUE(waitUntil([&] {
        return !desktop::visibleWindowsOf(vorlen.pid(), QStringLiteral("Histórico de alarmes"))
                    .isEmpty();
    }));
}

TEST_F(Program, SecondCopyFailsToBindShowsTheErrorBoxAndExitsZero)
{
    VorlenProcess second(VorlenProcess::Copy::Second);
    const QString message =
        QStringLiteral("vorlen: Could not bind socket. Address and port are already in use.");
    ASSERT_TRUE(waitUntil([&] { return second.errorOutput().contains(message); }))
        << second.errorOutput().toStdString();
    // The administrator's line names the address (the wildcard, or the host's own) and the
    // system's own reason.
    EXPECT_TRUE(second.errorOutput().contains(QRegularExpression(
        QStringLiteral("vorlen: receiver: binding UDP [0-9.]+:4000 failed: \\S"))))
        << second.errorOutput().toStdString();
    QStringList box;
    ASSERT_TRUE(waitUntil([&] {
        box = desktop::visibleWindowsOf(second.pid(), QStringLiteral("vorlen"));
        return !box.isEmpty();
    }));
    desktop::screenshot(QStringLiteral("second-copy-error-box"));
    EXPECT_TRUE(pressUntilGone(box.first(), QStringLiteral("Return")));
    EXPECT_EQ(second.waitForExit(), 0);

    // The first copy is undisturbed.
    EXPECT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }));
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
}

TEST_F(Program, EndsWithExitCodeZeroOnSigterm)
{
    vorlen.terminate();
    EXPECT_EQ(vorlen.waitForExit(), 0);
    EXPECT_TRUE(waitUntil([] { return !desktop::trayHolds(QStringLiteral("vorlen")); }));
}

} // namespace
