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
    // The program under test may be this very process, whose sound is fed from its event loop:
    // keep the loop running while recording. An early end of parec means no server.
    settle(duration);
    if (parec.state() == QProcess::NotRunning)
        return std::nullopt;
    parec.terminate();
    parec.waitForFinished(5000);
    const QByteArray samples = parec.readAllStandardOutput();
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

} // namespace vorlen::test
