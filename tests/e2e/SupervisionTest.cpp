// The real vorlen supervising a simulated button (vorlen-send --alive) in a namespace of its own:
// the loss and the return are logged once, the icon says it, and a heartbeat is no alarm.
#include "support/Desktop.h"
#include "support/EventLog.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

TEST(Supervision, AButtonThatStopsIsLoggedLostAndBackAndNeverShownAsAnAlarm)
{
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    // A button of 1 s with 1 s of grace is lost 3 s after its last heartbeat.
    VorlenProcess vorlen(VorlenProcess::Copy::Only, QProcessEnvironment::systemEnvironment(),
                         {QStringLiteral("supervision_grace_seconds=1")});
    ASSERT_TRUE(vorlen.waitForTrayIcon()) << vorlen.errorOutput().toStdString();
    PanicButtonHost button;
    const QString send = QStringLiteral("%1 --alive 1 --count 2 %2 'Sala 12'")
                             .arg(vorlenSendExecutable(), button.receiverAddress());
    ASSERT_EQ(button.run(send), 0);
    EventLog log;
    EXPECT_TRUE(waitUntil(
        [&] { return log.rows(QStringLiteral("Sala 12"), "Botão sem sinal", started) == 1; }, 20s));
    // A heartbeat is never an alarm, nor is a loss: the alarm window, made at the start (later
    // on a loaded machine), stays away.
    const QString alarmTitle = QStringLiteral("Vorlen 1.00");
    ASSERT_TRUE(waitUntil([&] { return !desktop::windowsNamed(alarmTitle).isEmpty(); }));
    EXPECT_TRUE(desktop::visibleWindowsOf(vorlen.pid(), alarmTitle).isEmpty());

    ASSERT_EQ(button.run(send), 0);
    EXPECT_TRUE(waitUntil(
        [&] { return log.rows(QStringLiteral("Sala 12"), "Botão de volta", started) == 1; }, 20s));
    // Lost again after its last heartbeat, once.
    EXPECT_TRUE(waitUntil(
        [&] { return log.rows(QStringLiteral("Sala 12"), "Botão sem sinal", started) == 2; }, 20s));
    settle(2s);
    EXPECT_EQ(log.rows(QStringLiteral("Sala 12"), "Botão sem sinal", started), 2);
    EXPECT_EQ(log.rows(QStringLiteral("Sala 12"), "Botão de volta", started), 1);
}

} // namespace
