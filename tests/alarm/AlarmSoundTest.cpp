// The alarm sound on the rig's sound server, on its own.
#include "alarm/AlarmSound.h"

#include "ResourcePaths.h"
#include "support/Sound.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<AlarmSound> alarmSound()
{
    return std::make_unique<AlarmSound>(QString::fromLatin1(resource::alarmSound));
}

// The program ends with an alarm sounding (the session ends, "Sair"): the stream is closed while
// the audio output is being fed, with more feeding already queued.
TEST(AlarmSound, EndsCleanlyWhileSounding)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    for (int round = 0; round < 20; ++round) {
        auto sound = alarmSound();
        sound->play();
        ASSERT_TRUE(sound->isPlaying());
        // The output's feeding timer comes due; one pass of the loop feeds a first chunk and
        // queues the next, which is still pending when the sound goes.
        QThread::msleep(40);
        QCoreApplication::processEvents();
        sound.reset();
    }
}

// A process that played sound ends cleanly. Qt's audio library tears down its connection to the
// sound server in an exit-time destructor that races with its own thread; about one process in a
// hundred that returned from main aborted or crashed there, so a hundred runs catch it more often
// than not.
TEST(AlarmSound, ProcessThatSoundedEndsCleanly)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    for (int run = 0; run < 100; ++run) {
        QProcess process;
        process.start(QString::fromLatin1(VORLEN_SOUNDED_PROCESS), {QStringLiteral("30")});
        ASSERT_TRUE(process.waitForFinished(30000))
            << "run " << run << " did not end: " << process.errorString().toStdString();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit)
            << "run " << run << " crashed: " << process.readAllStandardError().toStdString();
        ASSERT_EQ(process.exitCode(), 0)
            << "run " << run << ": " << process.readAllStandardError().toStdString();
    }
}

// The sound server goes away and comes back (a restart, an update, a crash): the next alarm
// sounds again, also when it comes while the server is still away.
TEST(AlarmSound, SoundsAgainWhenTheSoundServerComesBack)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const SoundServerBack soundBack;
    auto sound = alarmSound();
    sound->play();
    ASSERT_TRUE(soundsWithin(10s));
    sound->stop();

    ASSERT_TRUE(soundServer("sound-stop"));
    settle(500ms);
    sound->play();
    settle(500ms);
    ASSERT_TRUE(soundServer("sound-start"));
    EXPECT_TRUE(soundsWithin(20s)) << "silent after the sound server came back";

    // And silenced again at once.
    sound->stop();
    EXPECT_TRUE(silentWithin(5s));
}

// The sound server goes away while no alarm sounds, and comes back: the sound says that it
// cannot play, once, and that it can again, once, without an alarm to try it; and it plays.
TEST(AlarmSound, TellsWhileIdleWhenItCannotPlayAndWhenItCanAgain)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const SoundServerBack soundBack;
    auto sound = alarmSound();
    QList<bool> told;
    QObject::connect(sound.get(), &AlarmSound::availabilityChanged,
                     [&told](bool available, const QString&) { told << available; });
    ASSERT_TRUE(sound->isAvailable());

    ASSERT_TRUE(soundServer("sound-stop"));
    EXPECT_TRUE(waitUntil([&] { return !sound->isAvailable(); }, 15s));
    EXPECT_FALSE(sound->unavailableCause().isEmpty());
    settle(2s);
    EXPECT_EQ(told, QList<bool>{false});
    EXPECT_TRUE(silentWithin(2s)) << "trying the output again must not sound";

    ASSERT_TRUE(soundServer("sound-start"));
    EXPECT_TRUE(waitUntil([&] { return sound->isAvailable(); }, 20s));
    EXPECT_TRUE(sound->unavailableCause().isEmpty());
    EXPECT_EQ(told, (QList<bool>{false, true}));
    EXPECT_TRUE(silentWithin(3s)) << "a stream opened again to see the output stays paused";

    sound->play();
    EXPECT_TRUE(soundsWithin(10s));
    sound->stop();
    EXPECT_TRUE(silentWithin(5s));
}

} // namespace
