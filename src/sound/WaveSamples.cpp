#include "WaveSamples.h"

#include <QFile>
#include <QtEndian>

namespace vorlen {

WaveSamples WaveSamples::read(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    WaveSamples wave;
    qsizetype dataOffset = -1;
    qsizetype dataSize = 0;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (body + qsizetype(size) > bytes.size())
            break;
        if (id == "fmt " && size >= 16) {
            const char* fmt = bytes.constData() + body;
            if (qFromLittleEndian<quint16>(fmt) != 1 || qFromLittleEndian<quint16>(fmt + 14) != 16)
                return {}; // only 16-bit PCM
            wave.channels = qFromLittleEndian<quint16>(fmt + 2);
            wave.sampleRate = static_cast<int>(qFromLittleEndian<quint32>(fmt + 4));
        } else if (id == "data") {
            dataOffset = body;
            dataSize = size;
        }
        offset = body + size + (size & 1);
    }
    if (dataOffset < 0)
        return {};
    // The samples keep the file's one allocation: the sound is held once, not twice, even while
    // it is read.
    bytes.truncate(dataOffset + dataSize);
    bytes.remove(0, dataOffset);
    wave.samples = std::move(bytes);
    if (wave.isEmpty())
        return {};
    // A last frame cut short would shift every channel by a sample when the sound loops.
    wave.samples.truncate(wave.samples.size() - wave.samples.size() % wave.frameBytes());
    return wave;
}

} // namespace vorlen
