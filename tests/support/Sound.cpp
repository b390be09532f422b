#include "Sound.h"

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
    // Still running after the duration means it is recording; an early end means no server.
    if (parec.waitForFinished(static_cast<int>(duration.count())))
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

} // namespace vorlen::test
