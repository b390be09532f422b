// The alarm window on the test display, in the program's own object graph, with a log on a
// scratch database and a journal of the test's own.
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "desk/AlarmPresenter.h"
#include "desk/Main.h"
#include "desk/TrayIcon.h"
#include "entry/Program.h"
#include "eventlog/DB.h"
#include "history/EventHistory.h"
#include "intake/AlarmReceiver.h"
#include "journal/Journal.h"
#include "sound/AlarmSound.h"
#include "support/Artifacts.h"
#include "support/CaseTable.h"
#include "support/Desktop.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"
#include "support/Sound.h"
#include "support/Wait.h"
#include "ui_Main.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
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
        destroy();
        Clock::reset();
    }

    void destroy()
    {
        program.reset();
        form = nullptr;
        sound = nullptr;
        tray = nullptr;
        receiver = nullptr;
        database = nullptr;
    }

    // The window comes up hidden, as at the program's start: shown once, hidden again by its
    // first paint, which lets alarms in. The receiver listens on a free port.
    void build(const ConnectionSettings& settings, const QString& journalPath = {})
    {
        destroy();
        program = std::make_unique<Program>();
        program->start({settings, journalPath, 0});
        form = program->alarmWindow();
        sound = &program->alarmPresenter()->sound();
        tray = program->trayIcon();
        receiver = program->alarmReceiver();
        database = program->eventLog();
        program->show();
        // Hidden again, unless alarms a crash kept from the operator come up at once.
        ASSERT_TRUE(waitUntil([&] {
            return form->isPastFirstPaint() &&
                   (!form->isVisible() || list().topLevelItemCount() > 0);
        }));
    }

    // The window as the desktop activates it on an alarm. The test display's window manager
    // does give it the input focus, but Qt does not always hear of it for a window that was
    // shown and hidden before; this is what Qt does when it does.
    bool activated()
    {
        if (!waitUntil([&] { return form->isActiveWindow(); }, 1s))
            QApplication::setActiveWindow(form);
        return form->isActiveWindow();
    }

    // An alarm as the listener takes it in; back once the window has shown it.
    void receive(const Alarm& alarm)
    {
        const int before = list().topLevelItemCount();
        ASSERT_TRUE(receiver->receive(alarm.Local.toLatin1(), alarm.Mensagem.toLatin1()));
        ASSERT_TRUE(waitUntil([&] { return list().topLevelItemCount() > before; }));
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

    // Every row this run wrote after the start entry, once the log's writer has written what
    // was asked of it.
    std::vector<ScratchDatabase::Row> writtenAlarmRows()
    {
        EXPECT_TRUE(database->writer().waitUntilWritten(30s));
        return alarmRows();
    }

    ScratchDatabase scratch;
    std::unique_ptr<Program> program;
    TMainForm* form = nullptr;
    AlarmSound* sound = nullptr;
    TrayIcon* tray = nullptr;
    AlarmReceiver* receiver = nullptr;
    TDatabase* database = nullptr;
};

TEST_F(AlarmWindow, PresentsListsLogsAndSoundsAnAlarm)
{
    receive({"Sala 12", "Socorro"});

    EXPECT_EQ(ui().lbLocal->text(), "Sala 12");
    EXPECT_EQ(ui().lbMensagem->text(), "Socorro");
    ASSERT_EQ(list().topLevelItemCount(), 1);
    EXPECT_EQ(cell(0, 1), "Sala 12");
    EXPECT_EQ(cell(0, 2), "Socorro");
    EXPECT_TRUE(list().selectedItems().isEmpty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(tray->icon()->isVisible());
    EXPECT_TRUE(form->timerCor()->isActive());
    EXPECT_TRUE(waitUntil([&] { return sound->isPlaying(); }));

    const auto rows = writtenAlarmRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].local, QByteArray("Sala 12"));
    EXPECT_EQ(rows[0].mensagem, QByteArray("Socorro"));
}

TEST_F(AlarmWindow, SecondAlarmReplacesTheLabelsAndKeepsTheFlashingRhythm)
{
    receive({"Sala 1", "um"});
    const int rhythm = form->timerCor()->timerId();
    form->btSilenciarClick();
    receive({"Sala 2", "dois"});

    EXPECT_EQ(ui().lbLocal->text(), "Sala 2");
    EXPECT_EQ(ui().lbMensagem->text(), "dois");
    ASSERT_EQ(list().topLevelItemCount(), 2);
    EXPECT_EQ(cell(0, 2), "um");
    EXPECT_EQ(cell(1, 2), "dois");
    // A restarted timer would have a new id and start its second anew.
    EXPECT_EQ(form->timerCor()->timerId(), rhythm);
    EXPECT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
    EXPECT_EQ(writtenAlarmRows().size(), 2u);
}

TEST_F(AlarmWindow, FlashesRedAndYellowAndSilenciarStopsOnlyTheSound)
{
    EXPECT_EQ(form->color(), QColor(Qt::red));
    receive({"Sala", "x"});
    ASSERT_TRUE(waitUntil([&] { return form->color() == QColor(Qt::yellow); }, 3s));
    ASSERT_TRUE(waitUntil([&] { return form->color() == QColor(Qt::red); }, 3s));

    form->btSilenciarClick();
    EXPECT_FALSE(sound->isPlaying());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->timerCor()->isActive());
    EXPECT_FALSE(tray->icon()->isVisible());
}

TEST_F(AlarmWindow, FecharKeepsTheColourAndTheNextAlarmStartsFromIt)
{
    receive({"Sala", "x"});
    form->timerCorTimer();
    ASSERT_EQ(form->color(), QColor(Qt::yellow));

    form->btFecharClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(tray->icon()->isVisible());
    EXPECT_FALSE(form->timerCor()->isActive());
    EXPECT_FALSE(sound->isPlaying());
    EXPECT_EQ(form->color(), QColor(Qt::yellow));

    receive({"Sala", "y"});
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

NAMED_CASE(TextCase);

class AlarmTexts : public AlarmWindow, public testing::WithParamInterface<TextCase>
{};

TEST_P(AlarmTexts, AreShownAsPlainTextUpToTheFirstNulAndLoggedWhole)
{
    const TextCase& c = GetParam();
    receive(c.alarm);
    EXPECT_EQ(ui().lbLocal->text(), c.local);
    EXPECT_EQ(ui().lbMensagem->text(), c.mensagem);
    EXPECT_EQ(ui().lbLocal->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui().lbMensagem->textFormat(), Qt::PlainText);
    EXPECT_EQ(cell(0, 1), c.local);
    EXPECT_EQ(cell(0, 2), c.mensagem);

    const auto rows = writtenAlarmRows();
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
    test::caseName);

TEST_F(AlarmWindow, RowTimeIsLeftOutAtExactlyMidnight)
{
    const QDate day(2026, 3, 1);
    Clock::set([&] { return QDateTime(day, QTime(0, 0, 0)); });
    receive({"a", "b"});
    // The rule looks at whole seconds: a clock that carries milliseconds is still at midnight.
    Clock::set([&] { return QDateTime(day, QTime(0, 0, 0, 400)); });
    receive({"a", "b"});
    Clock::set([&] { return QDateTime(day, QTime(0, 0, 1)); });
    receive({"a", "b"});

    const QString date = QLocale::system().toString(day, QLocale::ShortFormat);
    EXPECT_EQ(cell(0, 0), date);
    EXPECT_EQ(cell(1, 0), date);
    EXPECT_TRUE(cell(2, 0).startsWith(date + ' '));
    EXPECT_TRUE(cell(2, 0).contains("01")) << cell(2, 0).toStdString();
}

// The operator may be typing into another program when an alarm takes the focus: no key of that
// text may put the alarm away or silence it, whichever button was used last.
TEST_F(AlarmWindow, StrayKeysNeitherSilenceNorPutAwayTheAlarm)
{
    for (const char* usedBefore : {"none", "btFechar", "btSilenciar"}) {
        SCOPED_TRACE(usedBefore);
        if (QString::fromLatin1(usedBefore) != QLatin1String("none")) {
            receive({"Sala", "antes"});
            QPushButton* button = form->findChild<QPushButton*>(QString::fromLatin1(usedBefore));
            QTest::mouseClick(button, Qt::LeftButton);
            if (button == ui().btSilenciar)
                QTest::mouseClick(ui().btFechar, Qt::LeftButton);
            ASSERT_FALSE(form->isVisible());
        }
        receive({"Sala", "agora"});
        ASSERT_TRUE(activated());
        ASSERT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
        for (const Qt::Key key :
             {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_S, Qt::Key_F}) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : form, key);
        }
        settle(200ms);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(sound->isPlaying());
        EXPECT_TRUE(form->timerCor()->isActive());
        form->btFecharClick();
    }
    // Deliberate keys still work: the access key of "Silenciar", then Tab to "Fechar" and Space.
    receive({"Sala", "teclado"});
    ASSERT_TRUE(activated());
    QTest::keyClick(form, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return !sound->isPlaying(); }));
    for (int tabs = 0; tabs < 5 && QApplication::focusWidget() != ui().btFechar; ++tabs) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), ui().btFechar);
    QTest::keyClick(ui().btFechar, Qt::Key_Space);
    EXPECT_FALSE(form->isVisible());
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
    receive({"Sala", "x"});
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
    // The program reaches the server through a relay, which then goes: to the program, the
    // server is down.
    auto relay = std::make_unique<ServerRelay>(QStringLiteral("127.0.0.1"), 0);
    const ConnectionSettings account = scratch.settings();
    build(ConnectionSettings::forServer(QStringLiteral("127.0.0.1:%1").arg(relay->port()),
                                        scratch.connectionString().section(QLatin1Char(':'), 1),
                                        account.userName, account.password));
    ASSERT_TRUE(database->writer().waitUntilWritten(30s));
    // The history's first list, which a server gone before it came would make a failed start.
    ASSERT_TRUE(waitUntil([&] { return program->eventHistory()->history().isOpen(); }, 30s));
    const qint64 rowsBefore = scratch.rowCount();
    relay.reset();

    receive({"Sala", "sem banco"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->timerCor()->isActive());
    EXPECT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
    EXPECT_EQ(list().topLevelItemCount(), 1);
    EXPECT_EQ(scratch.rowCount(), rowsBefore);
}

TEST_F(AlarmWindow, SoundsUntilSilencedAndAgainAtTheNextAlarm)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    constexpr int audible = 1000;

    receive({"Sala", "som"});
    ASSERT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
    EXPECT_GT(recordPeak(1500ms).value_or(0), audible);

    form->btSilenciarClick();
    EXPECT_TRUE(silentWithin(5s));

    receive({"Sala", "som de novo"});
    ASSERT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
    EXPECT_GT(recordPeak(1500ms).value_or(0), audible);
    form->btFecharClick();
}

TEST_F(AlarmWindow, EveryAlarmSoundsAgainAfterFechar)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    // An operator's shift: alarm after alarm, each put away with "Fechar".
    for (int alarm = 1; alarm <= 10; ++alarm) {
        receive({"Sala", QStringLiteral("alarme %1").arg(alarm)});
        ASSERT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
        EXPECT_GT(recordPeak(2500ms).value_or(0), 1000) << "alarm " << alarm << " is silent";
        form->btFecharClick();
    }
}

// A muted output is said on the alarm window while it is up, under the message, and the window
// says nothing of the sound once it can be heard again; the rest of the window is as designed.
TEST_F(AlarmWindow, MutedOutputIsSaidOnTheWindow)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const SinkLevelBack levelBack;
    QLabel& soundFault = *ui().soundFault;
    EXPECT_TRUE(soundFault.isHidden());

    ASSERT_TRUE(setSinkMuted(true));
    receive({"Sala", "mudo"});
    EXPECT_TRUE(waitUntil([&] { return soundFault.isVisible(); }));
    EXPECT_EQ(soundFault.text(), QStringLiteral("Som do computador mudo"));
    EXPECT_TRUE(sound->isPlaying());
    // Between the message's box and the buttons, over neither.
    EXPECT_FALSE(soundFault.geometry().intersects(ui().lbMensagem->geometry()));
    EXPECT_FALSE(soundFault.geometry().intersects(ui().btSilenciar->geometry()));
    form->grab().save(artifactPath(QStringLiteral("alarm-window-sound-fault.png")));

    ASSERT_TRUE(setSinkMuted(false));
    ASSERT_TRUE(setSinkVolume(4));
    EXPECT_TRUE(waitUntil([&] {
        return soundFault.text() == QStringLiteral("Volume do computador muito baixo (4%)");
    }));
    ASSERT_TRUE(setSinkVolume(60));
    EXPECT_TRUE(waitUntil([&] { return soundFault.isHidden(); }));
    form->btFecharClick();
}

// Alarms that pile up while the UI thread is busy are shown in one step: the same alarms, in the
// same order, as rows of the list and as rows of HISTORICO, each with its own time of receipt.
TEST_F(AlarmWindow, BatchArrivingWhileTheWindowIsBusyKeepsItsOrderEverywhere)
{
    const QDateTime start(QDate(2026, 12, 17), QTime(7, 15, 0));
    int tick = 0;
    Clock::set([&] { return start.addSecs(tick++); });
    // Nothing returns to the event loop here: the UI thread is busy while they come.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(receiver->receive("Sala " + QByteArray::number(i), QByteArray::number(i)));
    ASSERT_TRUE(waitUntil([&] { return list().topLevelItemCount() == 20; }));
    Clock::reset();

    EXPECT_EQ(ui().lbMensagem->text(), "19") << "the labels show the newest";
    const auto rows = writtenAlarmRows();
    ASSERT_EQ(rows.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cell(i, 2), QString::number(i));
        EXPECT_EQ(cell(i, 0), DateTimeText(start.addSecs(i)));
        EXPECT_EQ(rows[i].mensagem, QByteArray::number(i));
        EXPECT_EQ(rows[i].data, start.addSecs(i));
    }
    EXPECT_TRUE(program->journalOfAlarms()->unshownAlarms().empty());
    EXPECT_EQ(database->waitingEntries(), 0u);
}

// After a crash, what was acknowledged and never shown comes up in the window with its own
// time, and what was never logged is logged, before the new run's start entry.
TEST_F(AlarmWindow, StartAfterACrashShowsAndLogsWhatWasPending)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    const QDateTime then(QDate(2026, 12, 16), QTime(23, 58, 1));
    {
        Journal crashed(path);
        crashed.open();
        ASSERT_TRUE(crashed.appendAlarm(then, "Sala 7", "visto, nunca gravado"));
        ASSERT_TRUE(crashed.appendAlarm(then.addSecs(1), "Sala 8", "nunca visto"));
        crashed.markShown(crashed.unloggedEntries().front().sequence);
    }
    // The start entry of the fixture's own run is in the table first.
    ASSERT_TRUE(database->writer().waitUntilWritten(30s));
    const qint64 before = scratch.rowCount();
    build(scratch.settings(), path);

    ASSERT_TRUE(waitUntil([&] { return list().topLevelItemCount() == 1; }));
    EXPECT_EQ(cell(0, 2), "nunca visto");
    EXPECT_EQ(cell(0, 0), DateTimeText(then.addSecs(1)));
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(database->writer().waitUntilWritten(30s));
    const auto rows = scratch.historico();
    ASSERT_EQ(static_cast<qint64>(rows.size()), before + 3);
    EXPECT_EQ(rows[before].mensagem, QByteArray("visto, nunca gravado"));
    EXPECT_EQ(rows[before].data, then);
    EXPECT_EQ(rows[before + 1].mensagem, QByteArray("nunca visto"));
    EXPECT_EQ(rows[before + 2].mensagem, QByteArray("Sistema inicializado"));
}

} // namespace
