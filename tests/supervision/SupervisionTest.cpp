// The supervision as the program runs it: the known buttons on disk, the losses and returns
// logged once, across a restart too.
#include "supervision/Supervision.h"

#include "support/SettableClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using test::SettableClock;

const QDateTime morning(QDate(2026, 3, 14), QTime(7, 0));

// The entries a supervision logs, as "location: message".
struct LoggedEntries
{
    Supervision::LogEntry entry()
    {
        return [this](const QString& local, const QString& mensagem) {
            said << local + ": " + mensagem;
        };
    }
    QStringList take() { return std::exchange(said, {}); }
    QStringList said;
};

ButtonHeard heartbeat(const QString& button, const QString& address, quint32 interval = 60)
{
    return {button, address, interval, true};
}

// What the listener's thread asked for is done on the supervision's.
void settle()
{
    QCoreApplication::processEvents();
}

TEST(ButtonStore, KeepsEveryFieldOfEveryButton)
{
    QTemporaryDir dir;
    const ButtonStore store(ButtonStore::besideJournal(dir.filePath("journal")));
    EXPECT_EQ(store.path(), dir.filePath("buttons"));
    const std::vector<KnownButton> buttons{
        {"Sala 12", "10.0.0.1", 60, morning, {}},
        {QString::fromLatin1("Sala\t%\n\xE9 \x01"), "10.0.0.2", 0, morning.addSecs(1),
         morning.addSecs(210)},
    };
    ASSERT_TRUE(store.save(buttons));
    EXPECT_EQ(store.load(), buttons);
}

TEST(ButtonStore, NoFileNoButtonsAndNoPathNoFile)
{
    QTemporaryDir dir;
    EXPECT_TRUE(ButtonStore(dir.filePath("buttons")).load().empty());
    const ButtonStore inMemory{QString()};
    EXPECT_TRUE(inMemory.save({{"Sala 12", "10.0.0.1", 60, morning, {}}}));
    EXPECT_TRUE(inMemory.load().empty());
}

TEST(ButtonStore, DamagedLinesAreSkipped)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("buttons"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("vorlen buttons 1\n"
               "Sala%201\t10.0.0.1\t60\t2026-03-14T07:00:00.000\t\n"
               "cut short\t10.0\n"
               "Sala%202\t10.0.0.2\tsixty\t2026-03-14T07:00:00.000\t\n");
    file.close();
    const std::vector<KnownButton> loaded = ButtonStore(file.fileName()).load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.front().location, "Sala 1");
}

// A supervision's surroundings: a folder for its file, the clock at 07:00, its log.
class Supervised : public testing::Test
{
protected:
    Supervision::LogEntry log() { return logged.entry(); }

    QTemporaryDir dir;
    const QString path = dir.filePath("buttons");
    SettableClock clock{morning};
    LoggedEntries logged;
};

// A button stops, the loss is logged once; the receiver restarts meanwhile and neither logs it
// again nor forgets it; the button comes back, which is logged once.
TEST_F(Supervised, LossAndReturnAreLoggedOnceAcrossARestart)
{
    {
        Supervision supervision({}, ButtonStore(path), log());
        supervision.heard(heartbeat("Sala 12", "10.0.0.1"));
        settle();
        clock.advance(149);
        supervision.check();
        EXPECT_EQ(logged.take(), QStringList());
        clock.advance(1);
        supervision.check();
        EXPECT_EQ(logged.take(), QStringList{"Sala 12: Botão sem sinal"});
        clock.advance(600);
        supervision.check();
        EXPECT_EQ(logged.take(), QStringList());
    }
    clock.advance(3600);
    Supervision restarted({}, ButtonStore(path), log());
    restarted.check();
    clock.advance(600);
    restarted.check();
    EXPECT_EQ(logged.take(), QStringList());
    const std::vector<KnownButton> lost = restarted.lostButtons();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost.front().lostSince, morning.addSecs(150));

    restarted.heard(heartbeat("Sala 12", "10.0.0.1"));
    settle();
    EXPECT_EQ(logged.take(), QStringList{"Sala 12: Botão de volta"});
    EXPECT_TRUE(restarted.lostButtons().empty());
}

// Heartbeats that change nothing cost no write: the file is as the first heartbeat left it.
TEST_F(Supervised, HeartbeatWritesOnlyWhatChanges)
{
    Supervision supervision({}, ButtonStore(path), log());
    int changes = 0;
    QObject::connect(&supervision, &Supervision::changed, [&] { ++changes; });
    supervision.heard(heartbeat("Sala 12", "10.0.0.1"));
    settle();
    EXPECT_EQ(changes, 1);
    const std::vector<KnownButton> first = ButtonStore(path).load();
    for (int beat = 0; beat < 5; ++beat) {
        clock.advance(60);
        supervision.heard(heartbeat("Sala 12", "10.0.0.1"));
        settle();
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ButtonStore(path).load(), first);
    EXPECT_EQ(supervision.buttons().front().lastHeard, morning.addSecs(300));

    // Another address is kept.
    supervision.heard(heartbeat("Sala 12", "10.0.0.7"));
    settle();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(ButtonStore(path).load().front().address, "10.0.0.7");
    EXPECT_EQ(logged.take(), QStringList());
}

TEST_F(Supervised, RetiredButtonIsForgottenOnDiskToo)
{
    Supervision supervision({}, ButtonStore(path), log());
    supervision.heard(heartbeat("Sala 12", "10.0.0.1"));
    supervision.heard(heartbeat("Sala 13", "10.0.0.2"));
    settle();
    EXPECT_TRUE(supervision.retire("Sala 12"));
    EXPECT_FALSE(supervision.retire("Sala 12"));
    clock.advance(1000);
    supervision.check();
    EXPECT_EQ(logged.take(), QStringList{"Sala 13: Botão sem sinal"});
    const std::vector<KnownButton> kept = ButtonStore(path).load();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().location, "Sala 13");
}

// The settings stretch the time a button may stay unheard.
TEST_F(Supervised, DefaultIntervalAndGraceFromTheSettings)
{
    Supervision supervision({std::chrono::seconds(10), std::chrono::seconds(5)},
                            ButtonStore(QString()), log());
    supervision.heard(heartbeat("Sala 12", "10.0.0.1", 0));
    settle();
    clock.advance(24);
    supervision.check();
    EXPECT_EQ(logged.take(), QStringList());
    clock.advance(1);
    supervision.check();
    EXPECT_EQ(logged.take(), QStringList{"Sala 12: Botão sem sinal"});
}

} // namespace
} // namespace vorlen
