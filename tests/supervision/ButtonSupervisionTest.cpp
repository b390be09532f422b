#include "supervision/ButtonSupervision.h"

#include "support/CaseTable.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

using namespace vorlen;

namespace {

const QDateTime start(QDate(2026, 3, 2), QTime(7, 0));

// One thing that happens to the supervision, `at` seconds after the start.
struct Step
{
    int at;
    enum
    {
        Heartbeat,
        Alarm,
        Lapse,
        Retire
    } what;
    QString button = {};
    QString address = {};
    quint32 interval = 0;
};

// What the supervision reports, in order: "New Sala 1 10.0.0.1 60", "Lost Sala 1 +150", ...
QString describe(const ButtonChange& change)
{
    const KnownButton& b = change.button;
    switch (change.kind) {
    case ButtonChange::Kind::New:
        return QStringLiteral("New %1 %2 %3").arg(b.location, b.address).arg(b.intervalSeconds);
    case ButtonChange::Kind::Changed:
        return QStringLiteral("Changed %1 %2 %3").arg(b.location, b.address).arg(b.intervalSeconds);
    case ButtonChange::Kind::Lost:
        return QStringLiteral("Lost %1 +%2").arg(b.location).arg(start.secsTo(b.lostSince));
    case ButtonChange::Kind::Back:
        return QStringLiteral("Back %1 +%2").arg(b.location).arg(start.secsTo(b.lastHeard));
    }
    return {};
}

struct SupervisionCase
{
    const char* name;
    std::vector<Step> steps;
    QStringList expected;
};

NAMED_CASE_TABLE(SupervisionTest, SupervisionCase);

TEST_P(SupervisionTest, ReportsWhatChanged)
{
    const SupervisionCase& c = GetParam();
    // The default interval 90 s and a grace of 30 s: a button that said none is lost after 210 s.
    ButtonSupervision supervision;
    QStringList reported;
    for (const Step& step : c.steps) {
        const QDateTime now = start.addSecs(step.at);
        switch (step.what) {
        case Step::Heartbeat:
            supervision.heard({step.button, step.address, step.interval, true}, now);
            break;
        case Step::Alarm:
            supervision.heard({step.button, step.address, 0, false}, now);
            break;
        case Step::Lapse:
            supervision.lapse(now);
            break;
        case Step::Retire:
            supervision.retire(step.button);
            break;
        }
        for (const ButtonChange& change : supervision.takeChanges())
            reported << describe(change);
    }
    EXPECT_EQ(reported, c.expected);
}

using S = Step;

INSTANTIATE_TEST_SUITE_P(
    Cases, SupervisionTest,
    testing::Values(
        SupervisionCase{
            "NewButton", {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60}}, {"New Sala 1 10.0.0.1 60"}},
        // Twice 60 s plus 30 s of grace: one lost heartbeat is no loss.
        SupervisionCase{"StopsAndIsLostAfterTwiceTheIntervalAndTheGrace",
                        {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {60, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {209, S::Lapse},
                         {210, S::Lapse},
                         {400, S::Lapse}},
                        {"New Sala 1 10.0.0.1 60", "Lost Sala 1 +210"}},
        SupervisionCase{
            "WithoutIntervalTheDefaultApplies",
            {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 0}, {209, S::Lapse}, {210, S::Lapse}},
            {"New Sala 1 10.0.0.1 0", "Lost Sala 1 +210"}},
        SupervisionCase{"HeartbeatsKeepItSupervised",
                        {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {100, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {200, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {300, S::Lapse}},
                        {"New Sala 1 10.0.0.1 60"}},
        SupervisionCase{
            "ComesBack",
            {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
             {150, S::Lapse},
             {500, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
             {600, S::Lapse},
             {650, S::Lapse}},
            {"New Sala 1 10.0.0.1 60", "Lost Sala 1 +150", "Back Sala 1 +500", "Lost Sala 1 +650"}},
        SupervisionCase{
            "ChangesItsAddress",
            {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
             {60, S::Heartbeat, "Sala 1", "10.0.0.9", 60},
             {120, S::Heartbeat, "Sala 1", "10.0.0.9", 30}},
            {"New Sala 1 10.0.0.1 60", "Changed Sala 1 10.0.0.9 60", "Changed Sala 1 10.0.0.9 30"}},
        // Buttons that send no heartbeats stay unsupervised, whatever alarms they send.
        SupervisionCase{
            "AlarmOfAnUnknownButton", {{0, S::Alarm, "Sala 1", "10.0.0.1"}, {1000, S::Lapse}}, {}},
        SupervisionCase{"AlarmCountsAsHeardAndKeepsTheInterval",
                        {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {100, S::Alarm, "Sala 1", "10.0.0.1"},
                         {249, S::Lapse},
                         {250, S::Lapse}},
                        {"New Sala 1 10.0.0.1 60", "Lost Sala 1 +250"}},
        SupervisionCase{"AlarmBringsALostButtonBack",
                        {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {150, S::Lapse},
                         {170, S::Alarm, "Sala 1", "10.0.0.1"}},
                        {"New Sala 1 10.0.0.1 60", "Lost Sala 1 +150", "Back Sala 1 +170"}},
        SupervisionCase{"RetiredIsNoLongerSupervised",
                        {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {10, S::Retire, "Sala 1"},
                         {1000, S::Lapse},
                         {1001, S::Heartbeat, "Sala 1", "10.0.0.1", 60}},
                        {"New Sala 1 10.0.0.1 60", "New Sala 1 10.0.0.1 60"}},
        SupervisionCase{"EachButtonOnItsOwn",
                        {{0, S::Heartbeat, "Sala 1", "10.0.0.1", 60},
                         {0, S::Heartbeat, "Sala 2", "10.0.0.2", 10},
                         {50, S::Lapse},
                         {120, S::Heartbeat, "Sala 2", "10.0.0.2", 10},
                         {150, S::Lapse}},
                        {"New Sala 1 10.0.0.1 60", "New Sala 2 10.0.0.2 10", "Lost Sala 2 +50",
                         "Back Sala 2 +120", "Lost Sala 1 +150"}}),
    test::caseName);

TEST(ButtonSupervision, HeartbeatThatChangesNothingIsNoChange)
{
    ButtonSupervision supervision;
    EXPECT_TRUE(supervision.heard({"Sala 1", "10.0.0.1", 60, true}, start));
    supervision.takeChanges();
    EXPECT_FALSE(supervision.heard({"Sala 1", "10.0.0.1", 60, true}, start.addSecs(60)));
    EXPECT_TRUE(supervision.takeChanges().empty());
    EXPECT_EQ(supervision.buttons().front().lastHeard, start.addSecs(60));
}

TEST(ButtonSupervision, NextDeadlineIsTheEarliestLoss)
{
    ButtonSupervision supervision({std::chrono::seconds(90), std::chrono::seconds(5)});
    EXPECT_TRUE(supervision.nextDeadline().isNull());
    supervision.heard({"Sala 1", "10.0.0.1", 60, true}, start);
    supervision.heard({"Sala 2", "10.0.0.2", 10, true}, start);
    EXPECT_EQ(supervision.nextDeadline(), start.addSecs(25));
    supervision.lapse(start.addSecs(25));
    EXPECT_EQ(supervision.nextDeadline(), start.addSecs(125));
    supervision.lapse(start.addSecs(125));
    EXPECT_TRUE(supervision.nextDeadline().isNull());
}

TEST(ButtonSupervision, RestoredButtonsGetAWholePeriodAndTheLostStayLost)
{
    ButtonSupervision supervision;
    const QDateTime restart = start.addSecs(3600);
    const KnownButton heard{"Sala 1", "10.0.0.1", 60, start, {}};
    const KnownButton lost{"Sala 2", "10.0.0.2", 60, start, start.addSecs(150)};
    supervision.restore({heard, lost}, restart);
    EXPECT_FALSE(supervision.lapse(restart.addSecs(149)));
    EXPECT_TRUE(supervision.takeChanges().empty());
    EXPECT_TRUE(supervision.lapse(restart.addSecs(150)));
    const std::vector<ButtonChange> changes = supervision.takeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.front().button.location, "Sala 1");
    supervision.heard({"Sala 2", "10.0.0.2", 60, true}, restart.addSecs(200));
    const std::vector<ButtonChange> back = supervision.takeChanges();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front().kind, ButtonChange::Kind::Back);
}

// The times that the window, the icon and the file show are the desk's own, whatever clock the
// heartbeats were taken by (the listener takes UTC, which needs no time zone).
TEST(ButtonSupervision, TimesComeOutInTheDesksOwnTime)
{
    ButtonSupervision supervision({std::chrono::seconds(90), std::chrono::seconds(5)});
    supervision.heard({"Sala 1", "10.0.0.1", 10, true}, start.toUTC());
    supervision.lapse(start.addSecs(25).toUTC());
    const KnownButton button = supervision.buttons().front();
    EXPECT_EQ(button.lastHeard.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(button.lastHeard.time(), QTime(7, 0));
    EXPECT_EQ(button.lostSince.time(), QTime(7, 0, 25));
    for (const ButtonChange& change : supervision.takeChanges())
        EXPECT_EQ(change.button.lastHeard.time(), QTime(7, 0)) << describe(change).toStdString();
}

TEST(ButtonName, PaddingIsNoPartOfTheName)
{
    EXPECT_EQ(ButtonName(QByteArray("Sala 12").leftJustified(32, ' ')), "Sala 12");
    EXPECT_EQ(ButtonName(QByteArray("Sala 12").leftJustified(32, '\0')), "Sala 12");
    EXPECT_EQ(ButtonName(" Sala\xE9"), QString::fromLatin1(" Sala\xE9"));
    EXPECT_EQ(ButtonName(""), "");
}

} // namespace
