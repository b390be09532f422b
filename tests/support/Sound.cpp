#include "Sound.h"

#include "Wait.h"

#include <QProcess>
#include <QtEndian>
#include <cstdlib>

namespace vorlen::test {

std::optional<int> recordPeak(std::chrono::milliseconds duration)
{
    const QByteArray sink = qgetenv("VORLEN_RIG_SINK");
    if (sink.isEmpty())
        return std::nullopt;
    QProcess parec;
    parec.start(QStringLiteral("parec"),
                {QStringLiteral("--device=%1.monitor").arg(QString::fromLatin1(sink)),
                 QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                 QStringLiteral("--channels=1"), QStringLiteral("--rate=22050"),
                 QStringLiteral("--latency-msec=50")});
    if (!parec.waitForStarted(5000))
        return std::nullopt;
    // As long as it takes the monitor to deliver that much sound. An idle null sink works ahead
    // in blocks of up to two seconds, and with no program playing into it between alarms the
    // first data may come that late. The event loop keeps running meanwhile: the program under
    // test may be this very process. An early end of parec means no server.
    const qsizetype wanted = qsizetype(22050) * 2 * duration.count() / 1000;
    QByteArray samples;
    waitUntil(
        [&] {
            samples += parec.readAllStandardOutput();
            return samples.size() >= wanted || parec.state() == QProcess::NotRunning;
        },
        duration + std::chrono::seconds(3));
    if (parec.state() == QProcess::NotRunning)
        return std::nullopt;
    parec.terminate();
    parec.waitForFinished(5000);
    samples.truncate(wanted);
    int peak = 0;
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
        const int value = qFromLittleEndian<qint16>(samples.constData() + i);
        peak = std::max(peak, std::abs(value));
    }
    return peak;
}

bool soundsWithin(std::chrono::milliseconds timeout)
{
    return waitUntil([] { return recordPeak(std::chrono::milliseconds(500)).value_or(0) > 1000; },
                     timeout);
}

bool silentWithin(std::chrono::milliseconds timeout)
{
    return waitUntil([] { return recordPeak(std::chrono::milliseconds(400)).value_or(0) < 50; },
                     timeout);
}

bool soundServer(const char* command)
{
    QProcess rig;
    rig.start(QStringLiteral(VORLEN_RIG_SCRIPT), {QString::fromLatin1(command)});
    return rig.waitForFinished(30000) && rig.exitStatus() == QProcess::NormalExit &&
           rig.exitCode() == 0;
}

namespace {

bool pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString rigSink()
{
    return QString::fromLatin1(qgetenv("VORLEN_RIG_SINK"));
}

} // namespace

bool setSinkPresent(bool present)
{
    QProcess list;
    list.start(QStringLiteral("pactl"),
               {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    if (!list.waitForFinished(10000))
        return false;
    const bool there = QString::fromUtf8(list.readAllStandardOutput()).contains(rigSink());
    if (there == present)
        return true;
    if (!present)
        return pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=") + rigSink()}) &&
           pactl({QStringLiteral("set-default-sink"), rigSink()});
}

bool setSinkMuted(bool muted)
{
    return pactl({QStringLiteral("set-sink-mute"), rigSink(),
                  muted ? QStringLiteral("1") : QStringLiteral("0")});
}

bool setSinkVolume(int percent)
{
    return pactl(
        {QStringLiteral("set-sink-volume"), rigSink(), QStringLiteral("%1%").arg(percent)});
}

} // namespace vorlen::test
