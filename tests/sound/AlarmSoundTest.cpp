// The alarm sound on the rig's sound server, on its own.
#include "sound/AlarmSound.h"

#include "ResourcePaths.h"
#include "support/CaseTable.h"
#include "support/Sound.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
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

// The program ends with an alarm sounding (the session ends, "Sair"): the sound goes while the
// connection is still being made, while its stream opens, and while the server's thread feeds it,
// with the news of each still on its way to the window's thread.
TEST(AlarmSound, EndsCleanlyWhileSounding)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    for (int round = 0; round < 20; ++round) {
        auto sound = alarmSound();
        sound->play();
        ASSERT_TRUE(sound->isPlaying());
        QThread::msleep(static_cast<unsigned long>(round % 5) * 15);
        QCoreApplication::processEvents();
        QThread::msleep(10);
        sound.reset();
    }
}

// A process that played sound ends cleanly, returning from main like the program. (Qt 6.4's audio
// output, used before, tore its connection to the sound server down in an exit-time destructor
// that raced with its own thread: about one process in a hundred aborted there.)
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

// The sound server is away for a while (restarted by hand, crashed, replaced by an update) and
// comes back. An alarm that sounded sounds again by itself; otherwise the sound says it can play
// again and the next alarm sounds; however long the server was away.
struct AwayCase
{
    const char* name;
    std::chrono::milliseconds away;
    bool sounding;
};

NAMED_CASE_TABLE(SoundServerAway, AwayCase);

TEST_P(SoundServerAway, SoundsOnceItIsBack)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const AwayCase& c = GetParam();
    const SoundServerBack soundBack;
    auto sound = alarmSound();
    if (c.sounding) {
        sound->play();
        ASSERT_TRUE(soundsWithin(10s));
    }
    ASSERT_TRUE(soundServer("sound-stop"));
    settle(c.away);
    ASSERT_TRUE(soundServer("sound-start"));
    EXPECT_TRUE(waitUntil([&] { return sound->isAvailable(); }, 20s))
        << "still unavailable after the sound server came back";
    if (!c.sounding)
        sound->play();
    EXPECT_TRUE(soundsWithin(10s)) << "silent after the sound server came back";
    sound->stop();
    EXPECT_TRUE(silentWithin(5s));
}

INSTANTIATE_TEST_SUITE_P(Sound, SoundServerAway,
                         ::testing::Values(AwayCase{"RestartedWhileSounding", 0ms, true},
                                           AwayCase{"AwayOneSecondWhileSounding", 1s, true},
                                           AwayCase{"AwayOneSecond", 1s, false},
                                           AwayCase{"AwayTenSeconds", 10s, false}),
                         test::caseName);

// How the rig's sink is set, as the sound tells it and as the operator reads it. Set while no
// alarm sounds: the sound watches the output without one.
struct LevelCase
{
    const char* name;
    bool muted;
    int volumePercent;
    QString fault;
};

NAMED_CASE_TABLE(OutputLevel, LevelCase);

TEST_P(OutputLevel, IsToldWithoutAnAlarm)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const LevelCase& c = GetParam();
    const SinkLevelBack levelBack;
    auto sound = alarmSound();
    QList<SoundOutputLevel> told;
    QObject::connect(sound.get(), &AlarmSound::outputLevelChanged,
                     [&told](const SoundOutputLevel& level) { told << level; });
    ASSERT_TRUE(waitUntil([&] { return sound->outputLevel().volumePercent == 100; }));

    ASSERT_TRUE(setSinkVolume(c.volumePercent));
    ASSERT_TRUE(setSinkMuted(c.muted));
    const SoundOutputLevel expected{c.muted, c.volumePercent};
    EXPECT_TRUE(waitUntil([&] { return sound->outputLevel() == expected; }))
        << "muted " << sound->outputLevel().muted << ", " << sound->outputLevel().volumePercent
        << "%";
    EXPECT_EQ(sound->outputLevel().fault(), c.fault);
    EXPECT_EQ(sound->outputLevel().isAudible(), c.fault.isEmpty());

    ASSERT_TRUE(setSinkMuted(false));
    ASSERT_TRUE(setSinkVolume(100));
    EXPECT_TRUE(waitUntil([&] { return sound->outputLevel() == SoundOutputLevel{}; }));
    EXPECT_EQ(told.last(), SoundOutputLevel{});
}

INSTANTIATE_TEST_SUITE_P(
    Sink, OutputLevel,
    ::testing::Values(LevelCase{"Muted", true, 100, QStringLiteral("Som do computador mudo")},
                      LevelCase{"MutedAndLow", true, 3, QStringLiteral("Som do computador mudo")},
                      LevelCase{"Zero", false, 0,
                                QStringLiteral("Volume do computador muito baixo (0%)")},
                      LevelCase{"ThreePercent", false, 3,
                                QStringLiteral("Volume do computador muito baixo (3%)")},
                      LevelCase{"JustBelowAudible", false, 9,
                                QStringLiteral("Volume do computador muito baixo (9%)")},
                      LevelCase{"LowestAudible", false, 10, QString()},
                      LevelCase{"Half", false, 50, QString()}),
    test::caseName);

// Muted while an alarm sounds: told at once, about the output the alarm plays through; and the
// sound itself goes on, so that it is heard once the operator unmutes.
TEST(AlarmSound, OutputMutedWhileSoundingIsToldAndTheSoundGoesOn)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const SinkLevelBack levelBack;
    auto sound = alarmSound();
    sound->play();
    ASSERT_TRUE(soundsWithin(10s));
    ASSERT_TRUE(setSinkMuted(true));
    EXPECT_TRUE(waitUntil([&] { return sound->outputLevel().muted; }));
    EXPECT_TRUE(sound->isPlaying());
    ASSERT_TRUE(setSinkMuted(false));
    EXPECT_TRUE(waitUntil([&] { return sound->outputLevel().isAudible(); }));
    EXPECT_TRUE(soundsWithin(5s)) << "silent after the output was unmuted";
    sound->stop();
    EXPECT_TRUE(silentWithin(5s));
}

// The sound server runs but has no output at all (its only device gone): the sound says it
// cannot play, once, without trying the server in a tight loop; once there is an output again,
// the alarm sounds.
TEST(AlarmSound, ServerWithoutAnOutputIsUnavailableUntilThereIsOneAgain)
{
    if (!recordPeak(300ms))
        GTEST_SKIP() << "no sound server to record from";
    const SinkLevelBack sinkBack;
    auto sound = alarmSound();
    QList<bool> told;
    QObject::connect(sound.get(), &AlarmSound::availabilityChanged,
                     [&told](bool available, const QString&) { told << available; });
    ASSERT_TRUE(waitUntil([&] { return sound->outputLevel().volumePercent == 100; }));
    ASSERT_TRUE(setSinkPresent(false));

    sound->play();
    EXPECT_TRUE(waitUntil([&] { return !sound->isAvailable(); }));
    EXPECT_TRUE(
        sound->unavailableCause().startsWith(QStringLiteral("the sound server refused the sound")))
        << sound->unavailableCause().toStdString();
    settle(2s);
    EXPECT_EQ(told, QList<bool>{false});

    ASSERT_TRUE(setSinkPresent(true));
    EXPECT_TRUE(waitUntil([&] { return sound->isAvailable(); }, 10s));
    EXPECT_TRUE(soundsWithin(10s));
    EXPECT_EQ(told, (QList<bool>{false, true}));
    sound->stop();
    EXPECT_TRUE(silentWithin(5s));
}

// Without any sound server (a kiosk without a desktop session), the sound plays on ALSA's default
// device, here ALSA's null device writing into a file, and stops there at once.
TEST(AlarmSound, WithoutASoundServerPlaysOnAlsasDefaultDevice)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString written = folder.filePath(QStringLiteral("alsa.raw"));
    const QString configuration = folder.filePath(QStringLiteral("asound.conf"));
    {
        QFile file(configuration);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("pcm.!default { type file slave.pcm \"null\" file \"%1\" "
                                  "format \"raw\" }\n")
                       .arg(written)
                       .toUtf8());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), folder.filePath(QStringLiteral("none")));
    environment.insert(QStringLiteral("ALSA_CONFIG_PATH"),
                       QStringLiteral("/usr/share/alsa/alsa.conf:") + configuration);
    QProcess process;
    process.setProcessEnvironment(environment);
    // A second of sound, then two of silence.
    process.start(QString::fromLatin1(VORLEN_SOUNDED_PROCESS),
                  {QStringLiteral("1000"), QStringLiteral("2000")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString said = QString::fromUtf8(process.readAllStandardError());
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral(
        "vorlen: sound: no sound server (Connection refused): the alarm plays through ALSA's "
        "default device")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("cannot play"))) << said.toStdString();

    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << said.toStdString();
    const QByteArray samples = file.readAll();
    int peak = 0;
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(samples.constData() + i))));
    EXPECT_GT(peak, 1000);
    // About the second it sounded, and its buffer: not the three seconds the process ran, nor
    // the device's fill as fast as it takes it.
    const double seconds = double(samples.size()) / (2 * 22050);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 2.0);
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
