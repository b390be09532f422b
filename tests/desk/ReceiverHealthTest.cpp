// The receiver's health as the icon shows it: which faults, in which words, told when.
#include "desk/ReceiverHealth.h"

#include "support/CaseTable.h"
#include "support/DiagnosticsCapture.h"
#include "support/PinnedClock.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlen {
namespace {

using test::PinnedClock;

const QDateTime morning(QDate(2026, 3, 14), QTime(7, 15, 42));

// Everything a health object announces, in order, as "signal: text".
struct Announcements
{
    explicit Announcements(ReceiverHealth& health)
    {
        QObject::connect(&health, &ReceiverHealth::changed, [this] { said << "changed"; });
        QObject::connect(&health, &ReceiverHealth::faultBegan,
                         [this](const QString& m) { said << "began: " + m; });
        QObject::connect(&health, &ReceiverHealth::faultEnded,
                         [this](const QString& m) { said << "ended: " + m; });
    }
    QStringList take() { return std::exchange(said, {}); }
    QStringList said;
    // The administrator's line of each change, as it is written, without the program's name.
    test::DiagnosticsCapture diagnostics{[this](const QString& line) {
        said << "log: " + line.sliced(qstrlen("vorlen: "));
    }};
};

struct ToolTipCase
{
    const char* name;
    bool eventLogWritable;
    bool soundPlayable;
    qsizetype waiting;
    // The fault began on this day, the tooltip is read on the test's day.
    QDate faultDay;
    QString toolTip;
};

NAMED_CASE_TABLE(HealthToolTip, ToolTipCase);

TEST_P(HealthToolTip, SaysWhatIsWrongSinceWhenAndWhatWaits)
{
    const ToolTipCase& c = GetParam();
    ReceiverHealth health([&c] { return c.waiting; });
    {
        PinnedClock clock(QDateTime(c.faultDay, morning.time()));
        health.setEventLogState(c.eventLogWritable, QStringLiteral("connection refused"));
    }
    health.setSoundState(c.soundPlayable, QStringLiteral("no audio output"));
    PinnedClock clock(morning.addSecs(3600));
    EXPECT_EQ(health.toolTip(), c.toolTip);
    EXPECT_EQ(health.isWell(), c.eventLogWritable && c.soundPlayable);
}

const QDate today = morning.date();

INSTANTIATE_TEST_SUITE_P(
    States, HealthToolTip,
    testing::Values(
        // All well: the designed tooltip, whatever a queue says.
        ToolTipCase{"Well", true, true, 0, today, QStringLiteral("Vorlen")},
        ToolTipCase{"WellWithEntriesBeingWritten", true, true, 4, today, QStringLiteral("Vorlen")},
        ToolTipCase{"EventLog", false, true, 0, today,
                    QStringLiteral("Vorlen\nRegistro de eventos indisponível desde 07:15")},
        ToolTipCase{"EventLogOneWaiting", false, true, 1, today,
                    QStringLiteral("Vorlen\nRegistro de eventos indisponível desde 07:15, "
                                   "1 evento aguardando")},
        ToolTipCase{"EventLogThreeWaiting", false, true, 3, today,
                    QStringLiteral("Vorlen\nRegistro de eventos indisponível desde 07:15, "
                                   "3 eventos aguardando")},
        ToolTipCase{"EventLogSinceYesterday", false, true, 0, today.addDays(-1),
                    QStringLiteral("Vorlen\nRegistro de eventos indisponível desde 13/03 07:15")},
        ToolTipCase{"Sound", true, false, 0, today, QStringLiteral("Vorlen\nSom indisponível")},
        ToolTipCase{"Both", false, false, 2, today,
                    QStringLiteral("Vorlen\nRegistro de eventos indisponível desde 07:15, "
                                   "2 eventos aguardando\nSom indisponível")}),
    test::caseName);

// Each part's beginning and end of a fault is told once: to the icon, as a message for the
// operator and as a line for standard error with the cause; the same state again tells nothing.
TEST(ReceiverHealth, TellsEachChangeOnceAndNothingElse)
{
    PinnedClock clock(morning);
    ReceiverHealth health;
    Announcements announced(health);

    health.setEventLogState(true, {});
    health.setSoundState(true, {});
    EXPECT_EQ(announced.take(), QStringList());

    health.setEventLogState(false, QStringLiteral("connection refused"));
    EXPECT_EQ(announced.take(),
              (QStringList{"log: event log: cannot be written: connection refused",
                           "began: Registro de eventos indisponível desde 07:15", "changed"}));
    health.setEventLogState(false, QStringLiteral("connection refused again"));
    EXPECT_EQ(announced.take(), QStringList());

    health.setSoundState(false, QStringLiteral("no audio output"));
    EXPECT_EQ(announced.take(), (QStringList{"log: sound: cannot play: no audio output",
                                             "began: Som indisponível", "changed"}));

    health.setEventLogState(true, {});
    EXPECT_EQ(announced.take(),
              (QStringList{"log: event log: written again",
                           "ended: Registro de eventos disponível novamente", "changed"}));
    EXPECT_FALSE(health.isWell());
    health.setSoundState(true, {});
    EXPECT_EQ(announced.take(), (QStringList{"log: sound: plays again",
                                             "ended: Som disponível novamente", "changed"}));
    EXPECT_TRUE(health.isWell());
    EXPECT_EQ(health.toolTip(), QStringLiteral("Vorlen"));
}

// A muted or turned-down output is a fault of its own: begun once, with the administrator's line
// and the operator's words; a change from one inaudible setting to another only changes the
// tooltip; its end is told once.
TEST(ReceiverHealth, MutedOrTurnedDownOutputIsAFaultOfItsOwn)
{
    ReceiverHealth health;
    Announcements announced(health);

    health.setSoundOutputLevel({false, 40});
    EXPECT_EQ(announced.take(), QStringList()) << "a volume that is heard is no fault";
    EXPECT_TRUE(health.isWell());

    health.setSoundOutputLevel({true, 40});
    EXPECT_EQ(announced.take(), (QStringList{"log: sound: cannot be heard: output muted",
                                             "began: Som do computador mudo", "changed"}));
    EXPECT_FALSE(health.isWell());
    EXPECT_FALSE(health.isSoundOutputAudible());
    EXPECT_TRUE(health.isSoundPlayable());
    EXPECT_EQ(health.toolTip(), QStringLiteral("Vorlen\nSom do computador mudo"));

    health.setSoundOutputLevel({false, 3});
    EXPECT_EQ(announced.take(), QStringList{"changed"});
    EXPECT_EQ(health.toolTip(), QStringLiteral("Vorlen\nVolume do computador muito baixo (3%)"));

    // Without a sound at all, that is what the operator needs to know.
    health.setSoundState(false, QStringLiteral("no sound server"));
    announced.take();
    EXPECT_EQ(health.toolTip(), QStringLiteral("Vorlen\nSom indisponível"));
    health.setSoundState(true, {});
    announced.take();

    health.setSoundOutputLevel({false, 10});
    EXPECT_EQ(announced.take(),
              (QStringList{"log: sound: the output can be heard again",
                           "ended: Som do computador audível novamente", "changed"}));
    EXPECT_TRUE(health.isWell());
    EXPECT_EQ(health.toolTip(), QStringLiteral("Vorlen"));
}

// "Since when" is the start of the fault, not of its latest failed attempt; a new fault after a
// recovery starts its own time.
TEST(ReceiverHealth, FailingSinceIsTheStartOfTheFault)
{
    ReceiverHealth health;
    {
        PinnedClock clock(morning);
        health.setEventLogState(false, QStringLiteral("down"));
    }
    {
        PinnedClock clock(morning.addSecs(600));
        health.setEventLogState(false, QStringLiteral("still down"));
        EXPECT_EQ(health.eventLogFailingSince(), morning);
        health.setEventLogState(true, {});
        EXPECT_TRUE(health.eventLogFailingSince().isNull());
    }
    PinnedClock clock(morning.addSecs(1200));
    health.setEventLogState(false, QStringLiteral("down again"));
    EXPECT_EQ(health.eventLogFailingSince(), morning.addSecs(1200));
    EXPECT_TRUE(health.toolTip().endsWith(QStringLiteral("desde 07:35")));
}

// The waiting entries are counted when the tooltip is worked out; a refresh tells the icon only
// when the count it shows changed.
TEST(ReceiverHealth, RefreshTellsOnlyANewCount)
{
    PinnedClock clock(morning);
    qsizetype waiting = 0;
    ReceiverHealth health([&waiting] { return waiting; });
    Announcements announced(health);
    health.refresh();
    waiting = 2;
    health.refresh();
    EXPECT_EQ(announced.take(), QStringList()) << "while well, the count is not shown";

    health.setEventLogState(false, QStringLiteral("down"));
    announced.take();
    health.refresh();
    EXPECT_EQ(announced.take(), QStringList());
    waiting = 3;
    health.refresh();
    EXPECT_EQ(announced.take(), QStringList{"changed"});
    EXPECT_TRUE(health.toolTip().endsWith(QStringLiteral("3 eventos aguardando")));
}

// A lost button is a trouble of the receiver: the icon says which one and since when (how many
// and the longest lost, for several); each new loss is told once, and the end when all are back.
TEST(ReceiverHealth, LostButtonsAreATroubleToldOnce)
{
    PinnedClock clock(morning);
    ReceiverHealth health;
    Announcements announced(health);
    const QDateTime since = morning.addSecs(-60);

    health.setLostButtons(1, QStringLiteral("Sala 12"), since);
    EXPECT_EQ(announced.take(),
              (QStringList{"began: Botão sem sinal: Sala 12 (desde 07:14)", "changed"}));
    EXPECT_FALSE(health.isWell());
    EXPECT_EQ(health.toolTip(), QStringLiteral("Vorlen\nBotão sem sinal: Sala 12 (desde 07:14)"));

    health.setLostButtons(3, QStringLiteral("Sala 12"), since);
    EXPECT_EQ(
        announced.take(),
        (QStringList{"began: 3 botões sem sinal, o primeiro: Sala 12 (desde 07:14)", "changed"}));
    health.setLostButtons(2, QStringLiteral("Sala 12"), since);
    EXPECT_EQ(announced.take(), QStringList{"changed"});
    health.setLostButtons(2, QStringLiteral("Sala 12"), since);
    EXPECT_EQ(announced.take(), QStringList());

    health.setLostButtons(0, {}, {});
    EXPECT_EQ(announced.take(), (QStringList{"ended: Botões com sinal novamente", "changed"}));
    EXPECT_TRUE(health.isWell());
    EXPECT_TRUE(health.lostButtonsFault().isEmpty());
}

} // namespace
} // namespace vorlen
