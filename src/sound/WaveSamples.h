#pragma once

#include <QByteArray>
#include <QString>

namespace vorlen {

// The samples of a RIFF/WAVE file with 16-bit PCM, read once and kept as they are: interleaved
// little-endian frames, ready for any audio output.
struct WaveSamples
{
    QByteArray samples;
    int sampleRate = 0;
    int channels = 0;

    // Empty when the file is missing, is no WAVE file or holds anything but 16-bit PCM.
    static WaveSamples read(const QString& fileName);

    bool isEmpty() const noexcept { return samples.isEmpty() || sampleRate <= 0 || channels <= 0; }
    int frameBytes() const noexcept { return channels * 2; }
};

} // namespace vorlen
