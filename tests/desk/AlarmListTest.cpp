// The alarm window's list under a flood that nobody puts away: it keeps the newest rows and says
// how many more there were, and cuts texts at what the window can show; every alarm still brings
// the window up, sounds and is logged.
#include "ListedAlarms.h"
#include "desk/AlarmPresenter.h"
#include "desk/Main.h"
#include "entry/Program.h"
#include "eventlog/DB.h"
#include "intake/AlarmReceiver.h"
#include "sound/AlarmSound.h"
#include "support/Artifacts.h"
#include "support/CaseTable.h"
#include "support/ScratchDatabase.h"
#include "support/Wait.h"
#include "ui_Main.h"

#include <QLabel>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

constexpr int listed = TMainForm::maxListedAlarms;

QString cell(const QTreeWidget& list, int row, int column)
{
    const QTreeWidgetItem* item = list.topLevelItem(row);
    return item ? item->text(column) : QString();
}

std::vector<ReceivedAlarm> numberedAlarms(int count)
{
    std::vector<ReceivedAlarm> alarms(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        alarms[static_cast<std::size_t>(i)].alarm = {QStringLiteral("Sala"), QString::number(i)};
        alarms[static_cast<std::size_t>(i)].received = QDateTime::currentDateTime();
    }
    return alarms;
}

class AlarmList : public testing::Test
{
protected:
    void SetUp() override
    {
        program.start({scratch.settings(), QString(), 0});
        form = program.alarmWindow();
        program.show();
        ASSERT_TRUE(waitUntil([&] { return form->isPastFirstPaint() && !form->isVisible(); }));
    }

    QTreeWidget& list() { return *form->form()->listaAtivos; }
    QString cell(int row, int column) { return ::cell(list(), row, column); }
    bool sounding() { return program.alarmPresenter()->sound().isPlaying(); }

    ScratchDatabase scratch;
    Program program;
    TMainForm* form = nullptr;
};

TEST_F(AlarmList, AFloodKeepsTheNewestRowsAndSaysHowManyMoreAndLogsEveryAlarm)
{
    const int total = listed + 234;
    for (int i = 0; i < total; ++i)
        ASSERT_TRUE(program.alarmReceiver()->receive("Sala", QByteArray::number(i)));
    ASSERT_TRUE(waitUntil([&] { return alarmsListed(list()) == total; }, 60s))
        << alarmsListed(list());

    EXPECT_EQ(list().topLevelItemCount(), listed + 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("e mais 234 alarmes"));
    EXPECT_FALSE(list().topLevelItem(0)->flags() & Qt::ItemIsSelectable) << "a line, no alarm";
    EXPECT_EQ(cell(1, 2), QStringLiteral("234")) << "the oldest row kept";
    EXPECT_EQ(cell(listed, 2), QString::number(total - 1));
    EXPECT_EQ(form->form()->lbMensagem->text(), QString::number(total - 1));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(waitUntil([&] { return sounding(); }));
    ASSERT_TRUE(program.eventLog()->writer().waitUntilWritten(60s));
    EXPECT_EQ(scratch.rowCount(), total + 1) << "every alarm and the start entry";

    // Put away, the next alarm brings the window up again, and the line counts on.
    form->btFecharClick();
    ASSERT_TRUE(program.alarmReceiver()->receive("Sala", "depois"));
    ASSERT_TRUE(waitUntil([&] { return form->isVisible(); }));
    EXPECT_EQ(cell(0, 0), QStringLiteral("e mais 235 alarmes"));
    EXPECT_EQ(cell(listed, 2), QStringLiteral("depois"));
    EXPECT_TRUE(waitUntil([&] { return sounding(); }));
    form->grab().save(artifactPath(QStringLiteral("alarm-list-flood.png")));
}

TEST_F(AlarmList, ABatchLargerThanTheListIsCountedWithTheThousandsOfItsLanguage)
{
    form->ShowAlarms(numberedAlarms(listed + 1500));
    EXPECT_EQ(list().topLevelItemCount(), listed + 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("e mais 1.500 alarmes"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("1500"));
    form->ShowAlarms(numberedAlarms(1));
    EXPECT_EQ(cell(0, 0), QStringLiteral("e mais 1.501 alarmes"));
    EXPECT_EQ(cell(listed, 2), QStringLiteral("0"));
    EXPECT_EQ(TMainForm::EarlierAlarmsText(1), QStringLiteral("e mais 1 alarme"));
    EXPECT_EQ(TMainForm::EarlierAlarmsText(1234567), QStringLiteral("e mais 1.234.567 alarmes"));
}

struct CutCase
{
    const char* name;
    QString local;
    QString mensagem;
    QString shownLocal;
    QString shownMensagem;
};

NAMED_CASE(CutCase);

class AlarmListTexts : public AlarmList, public testing::WithParamInterface<CutCase>
{};

TEST_P(AlarmListTexts, AreCutAtWhatTheWindowCanShow)
{
    const CutCase& c = GetParam();
    form->ShowAlarm({c.local, c.mensagem});
    EXPECT_EQ(cell(0, 1), c.shownLocal);
    EXPECT_EQ(cell(0, 2), c.shownMensagem);
    EXPECT_EQ(form->form()->lbLocal->text(), c.shownLocal);
    EXPECT_EQ(form->form()->lbMensagem->text(), c.shownMensagem);
}

const QString cut = QString(TMainForm::maxShownCharacters - 1, u'm') + QChar(0x2026);

INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmListTexts,
    testing::Values(
        CutCase{"AsLongAsShown", "Sala", QString(TMainForm::maxShownCharacters, u'm'), "Sala",
                QString(TMainForm::maxShownCharacters, u'm')},
        CutCase{"OneLonger", "Sala", QString(TMainForm::maxShownCharacters + 1, u'm'), "Sala", cut},
        CutCase{"AFullDatagram", QString(32, u'L'), QString(8155, u'm'), QString(32, u'L'), cut},
        CutCase{"ALongLocation", QString(300, u'm'), "x", cut, "x"},
        CutCase{"ANulBeforeTheCut", "Sala", QString(100, u'a') + QChar(0) + QString(8000, u'b'),
                "Sala", QString(100, u'a')}),
    test::caseName);

// Alarms of the site may come before the window's first paint, any number of them: they are
// listed at once, and the window comes up with them and sounds right after that paint.
TEST(AlarmPresenterStart, WhatComesBeforeTheFirstPaintIsListedAndComesUpRightAfterIt)
{
    TMainForm form;
    AlarmPresenter presenter(form);
    presenter.present(numberedAlarms(listed + 5));
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(presenter.sound().isPlaying());

    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.isPastFirstPaint() && form.isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return presenter.sound().isPlaying(); }));
    const QTreeWidget& list = *form.form()->listaAtivos;
    EXPECT_EQ(alarmsListed(list), listed + 5);
    EXPECT_EQ(cell(list, 0, 0), QStringLiteral("e mais 5 alarmes"));
    EXPECT_EQ(cell(list, listed, 2), QString::number(listed + 4));
    form.btFecharClick();
}

} // namespace
