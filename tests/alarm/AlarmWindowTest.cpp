// The alarm window on the test display, wired as the program wires it to its notification-area
// icon and to a log on a scratch database of its own.
#include "alarm/Main.h"
#include "alarm/TrayIcon.h"
#include "common/Clock.h"
#include "eventlog/DB.h"
#include "support/Artifacts.h"
#include "support/Desktop.h"
#include "support/ScratchDatabase.h"
#include "support/Sound.h"
#include "support/Wait.h"
#include "ui_Main.h"

#include <QLocale>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

class AlarmWindow : public testing::Test
{
protected:
    void SetUp() override { build(scratch.settings()); }

    void TearDown() override
    {
        form.reset();
        tray.reset();
        database.reset();
        Clock::reset();
    }

    // The window comes up hidden, as at the program's start: shown once, hidden again by its
    // first paint.
    void build(const ConnectionSettings& settings)
    {
        form.reset();
        database = std::make_unique<TDatabase>(settings);
        form = std::make_unique<TMainForm>();
        tray = std::make_unique<TrayIcon>();
        QObject::connect(form.get(), &TMainForm::eventToLog, database.get(), &TDatabase::LogEvent);
        QObject::connect(form.get(), &TMainForm::alarmRaised, tray.get(), &TrayIcon::hide);
        QObject::connect(form.get(), &TMainForm::alarmsPutAway, tray.get(), &TrayIcon::show);
        tray->show();
        form->show();
        ASSERT_TRUE(waitUntil([&] { return form->isPastFirstPaint() && !form->isVisible(); }));
    }

    Ui::TMainForm& ui() { return *form->form(); }
    QTreeWidget& list() { return *ui().listaAtivos; }
    QString cell(int row, int column) { return list().topLevelItem(row)->text(column); }

    // Rows this run wrote after the start entry.
    std::vector<ScratchDatabase::Row> alarmRows()
    {
        auto rows = scratch.historico();
        rows.erase(rows.begin());
        return rows;
    }

    ScratchDatabase scratch;
    std::unique_ptr<TDatabase> database;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(AlarmWindow, PresentsListsLogsAndSoundsAnAlarm)
{
    form->ShowAlarm({"Sala 12", "Socorro"});

    EXPECT_EQ(ui().lbLocal->text(), "Sala 12");
    EXPECT_EQ(ui().lbMensagem->text(), "Socorro");
    ASSERT_EQ(list().topLevelItemCount(), 1);
    EXPECT_EQ(cell(0, 1), "Sala 12");
    EXPECT_EQ(cell(0, 2), "Socorro");
    EXPECT_TRUE(list().selectedItems().isEmpty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(tray->icon()->isVisible());
    EXPECT_TRUE(form->timerCor()->isActive());
    EXPECT_TRUE(waitUntil([&] { return form->player()->isPlaying(); }));

    const auto rows = alarmRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].local, QByteArray("Sala 12"));
    EXPECT_EQ(rows[0].mensagem, QByteArray("Socorro"));
}

TEST_F(AlarmWindow, SecondAlarmReplacesTheLabelsAndKeepsTheFlashingRhythm)
{
    form->ShowAlarm({"Sala 1", "um"});
    const int rhythm = form->timerCor()->timerId();
    form->btSilenciarClick();
    form->ShowAlarm({"Sala 2", "dois"});

    EXPECT_EQ(ui().lbLocal->text(), "Sala 2");
    EXPECT_EQ(ui().lbMensagem->text(), "dois");
    ASSERT_EQ(list().topLevelItemCount(), 2);
    EXPECT_EQ(cell(0, 2), "um");
    EXPECT_EQ(cell(1, 2), "dois");
    // A restarted timer would have a new id and start its second anew.
    EXPECT_EQ(form->timerCor()->timerId(), rhythm);
    EXPECT_TRUE(waitUntil([&] { return form->player()->isPlaying(); }));
    EXPECT_EQ(alarmRows().size(), 2u);
}

TEST_F(AlarmWindow, FlashesRedAndYellowAndSilenciarStopsOnlyTheSound)
{
    EXPECT_EQ(form->color(), QColor(Qt::red));
    form->ShowAlarm({"Sala", "x"});
    ASSERT_TRUE(waitUntil([&] { return form->color() == QColor(Qt::yellow); }, 3s));
    ASSERT_TRUE(waitUntil([&] { return form->color() == QColor(Qt::red); }, 3s));

    form->btSilenciarClick();
    EXPECT_FALSE(form->player()->isPlaying());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->timerCor()->isActive());
    EXPECT_FALSE(tray->icon()->isVisible());
}

TEST_F(AlarmWindow, FecharKeepsTheColourAndTheNextAlarmStartsFromIt)
{
    form->ShowAlarm({"Sala", "x"});
    form->timerCorTimer();
    ASSERT_EQ(form->color(), QColor(Qt::yellow));

    form->btFecharClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(tray->icon()->isVisible());
    EXPECT_FALSE(form->timerCor()->isActive());
    EXPECT_FALSE(form->player()->isPlaying());
    EXPECT_EQ(form->color(), QColor(Qt::yellow));

    form->ShowAlarm({"Sala", "y"});
    EXPECT_EQ(form->color(), QColor(Qt::yellow));
    form->timerCorTimer();
    EXPECT_EQ(form->color(), QColor(Qt::red));
    // The list is never emptied.
    EXPECT_EQ(list().topLevelItemCount(), 2);
}

struct TextCase
{
    const char* name;
    Alarm alarm;
    QString local;    // shown
    QString mensagem; // shown
};

class AlarmTexts : public AlarmWindow, public testing::WithParamInterface<TextCase>
{};

TEST_P(AlarmTexts, AreShownAsPlainTextUpToTheFirstNulAndLoggedWhole)
{
    const TextCase& c = GetParam();
    form->ShowAlarm(c.alarm);
    EXPECT_EQ(ui().lbLocal->text(), c.local);
    EXPECT_EQ(ui().lbMensagem->text(), c.mensagem);
    EXPECT_EQ(ui().lbLocal->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui().lbMensagem->textFormat(), Qt::PlainText);
    EXPECT_EQ(cell(0, 1), c.local);
    EXPECT_EQ(cell(0, 2), c.mensagem);

    const auto rows = alarmRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].local, c.alarm.Local.toLatin1());
    EXPECT_EQ(rows[0].mensagem, c.alarm.Mensagem.toLatin1());
}

const QString nulPadded = QString("Sala 7") + QString(26, QChar(u'\0'));

INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmTexts,
    testing::Values(
        TextCase{"Empty", {"", ""}, "", ""},
        TextCase{"NulPaddedLocation", {nulPadded, "ajuda"}, "Sala 7", "ajuda"},
        TextCase{"BlankPaddedLocation",
                 {QString("Sala 12") + QString(25, u' '), "ajuda "},
                 "Sala 12",
                 "ajuda "},
        TextCase{"LeadingBlanksStay", {"  Sala 3 ", "x"}, "  Sala 3", "x"},
        TextCase{"BlanksOnly", {QString(32, u' '), "x"}, "", "x"},
        TextCase{
            "NulInMessage", {"Sala", QString("antes") + QChar(u'\0') + "depois"}, "Sala", "antes"},
        TextCase{"Html", {"<i>Sala</i>", "<b>x</b>"}, "<i>Sala</i>", "<b>x</b>"},
        TextCase{"HtmlImage", {"Sala", "<img src=x>"}, "Sala", "<img src=x>"},
        TextCase{"Sql",
                 {"'); delete from HISTORICO; --", "'); delete from HISTORICO; --"},
                 "'); delete from HISTORICO; --",
                 "'); delete from HISTORICO; --"},
        TextCase{"ControlBytes",
                 {QString::fromLatin1("\x01\x07\x1b[31m"), QString::fromLatin1("\r\n\t\x7f")},
                 QString::fromLatin1("\x01\x07\x1b[31m"),
                 QString::fromLatin1("\r\n\t\x7f")},
        TextCase{"FfRuns",
                 {QString(32, QChar(0xFF)), QString(150, QChar(0xFF))},
                 QString(32, QChar(0xFF)),
                 QString(150, QChar(0xFF))},
        TextCase{"Latin1",
                 {QString::fromLatin1("Recep\xE7\xE3o"), QString::fromLatin1("\xE9")},
                 QString::fromLatin1("Recep\xE7\xE3o"),
                 QString::fromLatin1("\xE9")}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST_F(AlarmWindow, RowTimeIsLeftOutAtExactlyMidnight)
{
    const QDate day(2026, 3, 1);
    Clock::set([&] { return QDateTime(day, QTime(0, 0, 0)); });
    form->ShowAlarm({"a", "b"});
    Clock::set([&] { return QDateTime(day, QTime(0, 0, 1)); });
    form->ShowAlarm({"a", "b"});

    const QString date = QLocale::system().toString(day, QLocale::ShortFormat);
    EXPECT_EQ(cell(0, 0), date);
    EXPECT_TRUE(cell(1, 0).startsWith(date + ' '));
    EXPECT_TRUE(cell(1, 0).contains("01")) << cell(1, 0).toStdString();
}

TEST_F(AlarmWindow, ListShowsTheWholeDateAndTimeOfTheWidestMoments)
{
    // Every month's name, two-digit days and hours, morning and evening.
    for (int month = 1; month <= 12; ++month)
        for (int hour : {0, 22}) {
            const QDateTime moment(QDate(2025, month, 28), QTime(hour, 58, 58));
            Clock::set([moment] { return moment; });
            form->ShowAlarm({"Sala 12" + QString(25, u' '), "largura"});
        }
    form->btSilenciarClick();
    QAbstractItemView& view = list();
    EXPECT_LE(view.sizeHintForColumn(0), list().columnWidth(0)) << "at the top of the list";
    list().scrollToBottom();
    EXPECT_LE(view.sizeHintForColumn(0), list().columnWidth(0)) << "at the end of the list";
    list().scrollToTop();
    form->grab().save(artifactPath("alarm-list-" + QLocale::system().name() + ".png"));
}

TEST_F(AlarmWindow, RefusesEveryCloseRequest)
{
    form->ShowAlarm({"Sala", "x"});
    ASSERT_TRUE(
        waitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }));
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());

    // Alt+F4 through the window manager, as the operator would press it.
    const QString window = QString::number(form->winId());
    desktop::typeInto(window, QStringLiteral("alt+F4"));
    settle(500ms);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(desktop::isViewable(window));
}

TEST_F(AlarmWindow, WithTheDatabaseDownTheAlarmIsStillPresented)
{
    const qint64 rowsBefore = scratch.rowCount();
    ConnectionSettings wrong = scratch.settings();
    wrong.password = QStringLiteral("not-the-password");
    build(wrong);

    form->ShowAlarm({"Sala", "sem banco"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->timerCor()->isActive());
    EXPECT_TRUE(waitUntil([&] { return form->player()->isPlaying(); }));
    EXPECT_EQ(list().topLevelItemCount(), 1);
    EXPECT_EQ(scratch.rowCount(), rowsBefore);
}

TEST_F(AlarmWindow, SoundsUntilSilencedAndAgainAtTheNextAlarm)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    constexpr int audible = 1000;

    form->ShowAlarm({"Sala", "som"});
    ASSERT_TRUE(waitUntil([&] { return form->player()->isPlaying(); }));
    EXPECT_GT(recordPeak(1500ms).value_or(0), audible);

    form->btSilenciarClick();
    EXPECT_TRUE(silentWithin(5s));

    form->ShowAlarm({"Sala", "som de novo"});
    ASSERT_TRUE(waitUntil([&] { return form->player()->isPlaying(); }));
    EXPECT_GT(recordPeak(1500ms).value_or(0), audible);
    form->btFecharClick();
}

TEST_F(AlarmWindow, EveryAlarmSoundsAgainAfterFechar)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    // An operator's shift: alarm after alarm, each put away with "Fechar".
    for (int alarm = 1; alarm <= 10; ++alarm) {
        form->ShowAlarm({"Sala", QStringLiteral("alarme %1").arg(alarm)});
        ASSERT_TRUE(waitUntil([&] { return form->player()->isPlaying(); }));
        EXPECT_GT(recordPeak(2500ms).value_or(0), 1000) << "alarm " << alarm << " is silent";
        form->btFecharClick();
    }
}

} // namespace
