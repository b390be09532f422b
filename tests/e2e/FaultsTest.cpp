// What fails around the program while it runs: the database server, the sound server, the end
// of the session. Alarms must still be acknowledged and shown, and nothing acknowledged lost.
#include "Operator.h"
#include "StartedProgram.h"
#include "support/EventLog.h"
#include "support/PanicButtonHost.h"
#include "support/Sound.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

class Faults : public StartedProgram
{
protected:
    // Error boxes also go to standard error; the lines for the administrator say what they are
    // about first.
    qsizetype errorBoxes()
    {
        static const QRegularExpression box(
            QStringLiteral("^vorlen: (?!event log: |journal: |sound: )"),
            QRegularExpression::MultilineOption);
        return vorlen.errorOutput().count(box);
    }

    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    EventLog log;
};

TEST_F(Faults, DatabaseKilledAlarmsGoOnAndTheLogComesBack)
{
    ServerRestart restart;
    ASSERT_EQ(firebirdServer("kill"), 0);

    // Acknowledged, shown and flashing without the server; the entry waits in the journal.
    const QString waited = uniqueMessage("sem servidor");
    const QString window = alarm("Portaria", waited);
    ASSERT_FALSE(window.isEmpty());
    const QColor before = colourOf(window);
    EXPECT_TRUE(waitUntil([&] { return colourOf(window) != before; }, 3s));
    desktop::clickAt(window, fechar);
    EXPECT_TRUE(waitUntil([&] { return !desktop::isViewable(window); }));

    // The history tells the operator, in the error box.
    const QString history = openHistoryFromTheIcon(vorlen);
    ASSERT_FALSE(history.isEmpty());
    const qsizetype boxesBefore = errorBoxes();
    desktop::clickAt(history, atualizar);
    ASSERT_TRUE(waitUntil([&] { return errorBoxes() > boxesBefore; }))
        << vorlen.errorOutput().toStdString();
    const QString box = visibleWindow(vorlen, QStringLiteral("vorlen"));
    desktop::screenshot(QStringLiteral("database-killed-history-error"));
    EXPECT_TRUE(pressUntilGone(box, QStringLiteral("Return")));

    // Once the server is back, the alarm that waited is logged, then the next one, and the
    // history works again.
    ASSERT_EQ(firebirdServer("start"), 0);
    const QString logged = uniqueMessage("servidor de volta");
    const QString again = alarm("Portaria", logged);
    const QString portaria = QStringLiteral("Portaria").leftJustified(32, ' ');
    EXPECT_TRUE(waitUntil([&] { return log.rows(portaria, logged, started) == 1; }));
    EXPECT_EQ(log.rows(portaria, waited, started), 1);
    desktop::clickAt(again, fechar);

    const qsizetype boxesAfter = errorBoxes();
    desktop::clickAt(history, atualizar);
    settle(1500ms);
    EXPECT_EQ(errorBoxes(), boxesAfter) << vorlen.errorOutput().toStdString();
}

TEST_F(Faults, WithoutTheSoundServerAlarmsAreStillShownAndFlash)
{
    const SoundServerBack soundBack;
    ASSERT_TRUE(soundServer("sound-stop"));

    // The sanitizers slow the program down: the window gets more time here than elsewhere.
    const QString window = alarm("Sala 4", uniqueMessage("sem som"), 30s);
    ASSERT_FALSE(window.isEmpty());
    // The rig has no sound card for ALSA either: the administrator reads why nothing sounds.
    EXPECT_TRUE(waitUntil(
        [&] {
            return vorlen.errorOutput().contains(
                QStringLiteral("vorlen: sound: cannot play: no sound server ("));
        },
        10s))
        << vorlen.errorOutput().toStdString();
    const QColor before = colourOf(window);
    EXPECT_TRUE(waitUntil([&] { return colourOf(window) != before; }, 3s));
    EXPECT_FALSE(desktop::trayHolds(QStringLiteral("vorlen")));
    desktop::clickAt(window, fechar);
    EXPECT_TRUE(waitUntil([] { return desktop::trayHolds(QStringLiteral("vorlen")); }));
}

TEST_F(Faults, SigtermWithAnAlarmUpAndACommentPendingEndsCleanly)
{
    // An event to comment on, the newest in the history.
    settle(1100ms);
    const QString commented = uniqueMessage("comentar");
    const QString window = alarm("Sala 5", commented);
    ASSERT_FALSE(window.isEmpty());
    desktop::clickAt(window, fechar);
    const QString history = openHistoryFromTheIcon(vorlen);
    ASSERT_FALSE(history.isEmpty());
    const QString pending = uniqueMessage("Pendente no fim");
    typeCommentOnNewestEvent(history, pending);
    desktop::screenshot(QStringLiteral("comment-pending-before-sigterm"));

    // A new alarm on screen, the comment still pending: the session ends.
    ASSERT_FALSE(alarm("Sala 6", uniqueMessage("no fim")).isEmpty());
    vorlen.terminate();
    EXPECT_EQ(vorlen.waitForExit(), 0) << vorlen.errorOutput().toStdString();

    // Committed with the history transaction at the end, on the row it was typed on.
    EXPECT_EQ(log.rowsWithComment(pending.toLatin1(), started), 1);
    EXPECT_EQ(log.rows("SISTEMA", "Sistema finalizado", started), 0);
}

// A comment still being typed when the operator chooses "Sair" is posted then; when that fails,
// the error box says why, and the program ends all the same.
TEST_F(Faults, CommentPendingAtSairIsPostedOrItsFailureShown)
{
    const QString history = openHistoryFromTheIcon(vorlen);
    ASSERT_FALSE(history.isEmpty());
    typeCommentOnNewestEvent(history, QStringLiteral("pendente na saida"));

    ServerRestart restart;
    ASSERT_EQ(firebirdServer("kill"), 0);
    const qsizetype boxesBefore = errorBoxes();
    ASSERT_TRUE(chooseFromTrayMenu(vorlen, QStringLiteral("s")));
    ASSERT_TRUE(waitUntil([&] { return errorBoxes() > boxesBefore; }))
        << vorlen.errorOutput().toStdString();
    const QString box = visibleWindow(vorlen, QStringLiteral("vorlen"));
    ASSERT_FALSE(box.isEmpty());
    desktop::screenshot(QStringLiteral("comment-pending-at-sair-error"));
    EXPECT_TRUE(pressUntilGone(box, QStringLiteral("Return")));
    EXPECT_EQ(vorlen.waitForExit(), 0);
}

} // namespace
