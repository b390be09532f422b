// A desk of a central log in the program's own object graph, on the test display: the alarms of
// another desk come up in its window with that desk named, its "Silenciar" is recorded for the
// site, and its list says who attended.
#include "desk/SiteAlarms.h"

#include "ListedAlarms.h"
#include "desk/AlarmPresenter.h"
#include "desk/Main.h"
#include "entry/Program.h"
#include "intake/AlarmReceiver.h"
#include "site/SiteFeed.h"
#include "sound/AlarmSound.h"
#include "support/Artifacts.h"
#include "support/Desktop.h"
#include "support/JournalLog.h"
#include "support/ScratchDatabase.h"
#include "support/Wait.h"
#include "ui_Main.h"

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

// Another desk of the site, RECEPCAO, beside the program's: its log and its feed.
struct OtherDesk
{
    explicit OtherDesk(ConnectionSettings settings)
        : log((settings.desk = QStringLiteral("RECEPCAO"), settings)),
          feed(settings, log.journal, std::chrono::minutes(15))
    {}

    EntryIdentity receive(const char* mensagem)
    {
        log.journal.appendAlarm(Clock::now(), "Sala 12", mensagem);
        const quint64 sequence = log.journal.unloggedEntries().back().sequence;
        log.writer.write();
        return {log.journal.identity(), sequence};
    }

    JournalLog log;
    SiteFeed feed;
};

class SiteDesk : public testing::TestWithParam<bool>
{
protected:
    void start(bool stopSoundWhenAttended)
    {
        ConnectionSettings settings = scratch.settings();
        settings.desk = QStringLiteral("SEGURANCA");
        SiteFeedSettings site;
        site.stopSoundWhenAttended = stopSoundWhenAttended;
        program = std::make_unique<Program>();
        program->start({settings, {}, 0}, site);
        form = program->alarmWindow();
        sound = &program->alarmPresenter()->sound();
        program->show();
        ASSERT_TRUE(waitUntil([&] { return form->isPastFirstPaint() && !form->isVisible(); }));
        other = std::make_unique<OtherDesk>(scratch.settings());
        // Both desks hear the site before the alarm comes.
        settle(1500ms);
    }

    void TearDown() override
    {
        program.reset();
        other.reset();
    }

    QTreeWidget& list() { return *form->form()->listaAtivos; }
    QString cell(int row, int column)
    {
        QTreeWidgetItem* item = list().topLevelItem(row);
        return item ? item->text(column) : QString();
    }

    qint64 attendancesBy(const char* desk)
    {
        return scratch.count(QStringLiteral("select count(*) from ATENDIMENTOS where MESA = :MESA"),
                             {{QStringLiteral("MESA"), QString::fromLatin1(desk)}});
    }

    ScratchDatabase scratch{ScratchDatabase::centralDefinition()};
    std::unique_ptr<Program> program;
    std::unique_ptr<OtherDesk> other;
    TMainForm* form = nullptr;
    AlarmSound* sound = nullptr;
};

TEST_F(SiteDesk, AnotherDesksAlarmComesUpNamedAndItsSilenceIsRecordedForTheSite)
{
    start(false);
    other->receive("Alarme da recepcao");
    ASSERT_TRUE(waitUntil([&] { return form->isVisible() && list().topLevelItemCount() == 1; }));
    EXPECT_EQ(form->form()->lbLocal->text(), QStringLiteral("Sala 12 — recebido por RECEPCAO"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("Sala 12 — recebido por RECEPCAO"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("Alarme da recepcao"));
    EXPECT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
    EXPECT_TRUE(form->timerCor()->isActive());
    // The whole text in the label's width, at a smaller size where it has to be.
    const QLabel& label = *form->form()->lbLocal;
    EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(label.text()), label.width());
    settle(500ms);
    desktop::screenshot(QStringLiteral("site-desk-other-desks-alarm"));

    form->btSilenciarClick();
    EXPECT_TRUE(waitUntil([&] { return attendancesBy("SEGURANCA") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return cell(0, 3).startsWith(u"atendido por SEGURANCA "); }))
        << cell(0, 3).toStdString();
    settle(500ms);
    desktop::screenshot(QStringLiteral("site-desk-attended"));
    form->grab().save(artifactPath("site-desk-attended-window.png"));
}

TEST_F(SiteDesk, ItsOwnAlarmComesUpOnceAndIsToldAttendedWhenAnotherDeskAttends)
{
    start(false);
    // The other desk listens before the alarm comes: the log may have it before this desk's
    // window does.
    std::vector<SiteAlarm> heard;
    QObject context;
    QObject::connect(&other->feed, &SiteFeed::alarmsArrived, &context,
                     [&](const std::vector<SiteAlarm>& alarms) {
                         heard.insert(heard.end(), alarms.begin(), alarms.end());
                     });
    ASSERT_TRUE(program->alarmReceiver()->receive("Sala 3", "Alarme proprio"));
    ASSERT_TRUE(waitUntil([&] { return list().topLevelItemCount() == 1; }));
    // The other desk hears of it and attends.
    ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard.front().desk, QStringLiteral("SEGURANCA"));
    other->feed.attend({heard.front().entry});
    EXPECT_TRUE(waitUntil([&] { return cell(0, 3).startsWith(u"atendido por RECEPCAO "); }));
    settle(1s);
    EXPECT_EQ(list().topLevelItemCount(), 1) << "the desk's own alarm came back from the site";
    EXPECT_EQ(cell(0, 1), QStringLiteral("Sala 3"));
}

// A flood from another desk into a window that nobody puts away: the list keeps the newest rows,
// the sound goes on while any alarm is unattended, stops (where the desk wants it) once other
// desks attended all of them, and this desk's "Silenciar" is recorded for every one.
TEST_F(SiteDesk, AFloodFromAnotherDeskIsAttendedWhole)
{
    start(true);
    const int total = TMainForm::maxListedAlarms + 200;
    std::vector<EntryIdentity> entries;
    for (int i = 0; i < total; ++i) {
        other->log.journal.appendAlarm(Clock::now(), "Sala 12", QByteArray::number(i));
        entries.push_back(
            {other->log.journal.identity(), other->log.journal.unloggedEntries().back().sequence});
    }
    ASSERT_TRUE(other->log.writer.write());
    ASSERT_TRUE(waitUntil([&] { return alarmsListed(list()) == total; }, 60s))
        << alarmsListed(list());
    EXPECT_EQ(cell(0, 0), QStringLiteral("e mais 200 alarmes"));
    ASSERT_TRUE(waitUntil([&] { return sound->isPlaying(); }));

    // Another desk attends all but the oldest, which the list no longer holds.
    other->feed.attend({entries.begin() + 1, entries.end()});
    ASSERT_TRUE(waitUntil([&] { return attendancesBy("RECEPCAO") == total - 1; }, 60s));
    ASSERT_TRUE(waitUntil(
        [&] { return cell(TMainForm::maxListedAlarms, 3).startsWith(u"atendido por RECEPCAO "); },
        30s));
    settle(500ms);
    EXPECT_TRUE(sound->isPlaying()) << "the oldest alarm is still unattended";
    other->feed.attend({entries.front()});
    EXPECT_TRUE(waitUntil([&] { return !sound->isPlaying(); }, 30s));

    form->btSilenciarClick();
    EXPECT_TRUE(waitUntil([&] { return attendancesBy("SEGURANCA") == total; }, 60s))
        << attendancesBy("SEGURANCA");
}

// Whether a desk keeps sounding once another desk attends is the desk's own choice.
TEST_P(SiteDesk, AnAttendanceElsewhereStopsTheSoundOnlyWhereTheDeskWantsIt)
{
    const bool stopSoundWhenAttended = GetParam();
    start(stopSoundWhenAttended);
    const EntryIdentity entry = other->receive("Atendido pela recepcao");
    ASSERT_TRUE(waitUntil([&] { return sound->isPlaying(); }));
    other->feed.attend({entry});
    ASSERT_TRUE(waitUntil([&] { return cell(0, 3).startsWith(u"atendido por RECEPCAO "); }));
    settle(500ms);
    EXPECT_EQ(sound->isPlaying(), !stopSoundWhenAttended);
    // Either way this desk has not attended: nothing is recorded for it.
    EXPECT_EQ(attendancesBy("SEGURANCA"), 0);
    EXPECT_TRUE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Setting, SiteDesk, testing::Bool(), [](const auto& info) {
    return info.param ? std::string("StopSoundWhenAttended") : std::string("KeepSounding");
});

} // namespace
