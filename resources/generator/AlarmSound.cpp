#include "AlarmSound.h"

#include <QtEndian>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vorlen::generator {

namespace {

// A hi-lo two-tone call, B5 then G5, in notes of about 0.45 s. An even number of notes keeps
// the alternation intact across the loop point.
constexpr int noteCount = 70;
constexpr std::array<double, 2> noteFrequencies{987.77, 783.99};

// A few soft harmonics make the tone carry without turning harsh.
constexpr std::array<double, 3> harmonicLevels{1.0, 0.22, 0.10};

// Peak level against full scale; the harmonics' sum can never pass it.
constexpr double peakLevel = 0.85;

constexpr double attackSeconds = 0.008;
constexpr double releaseSeconds = 0.030;
constexpr double gapSeconds = 0.050;

// A raised-cosine ramp from 0 to 1 over the ramp's length.
double Ramp(double position, double length)
{
    if (position <= 0.0)
        return 0.0;
    if (position >= length)
        return 1.0;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * position / length);
}

double NoteSample(int index, int noteLength, double frequency)
{
    const double rate = alarmSoundSampleRate;
    const int gap = static_cast<int>(std::lround(gapSeconds * rate));
    const int sounding = noteLength - gap;
    if (index >= sounding)
        return 0.0;

    const double envelope =
        Ramp(index, attackSeconds * rate) * Ramp(sounding - index, releaseSeconds * rate);
    double harmonicSum = 0.0;
    double value = 0.0;
    for (std::size_t h = 0; h < harmonicLevels.size(); ++h) {
        const double phase = 2.0 * std::numbers::pi * frequency * double(h + 1) * index / rate;
        value += harmonicLevels[h] * std::sin(phase);
        harmonicSum += harmonicLevels[h];
    }
    return peakLevel * envelope * value / harmonicSum;
}

void AppendTag(QByteArray& out, const char (&tag)[5])
{
    out.append(tag, 4);
}

template <typename T> void AppendLittleEndian(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

QByteArray MakeAlarmSound()
{
    constexpr std::uint16_t channels = 1;
    constexpr std::uint16_t bitsPerSample = 16;
    constexpr std::uint16_t blockAlign = channels * bitsPerSample / 8;
    constexpr std::uint32_t dataSize = std::uint32_t(alarmSoundSamples) * blockAlign;

    QByteArray out;
    out.reserve(44 + qsizetype(dataSize));
    AppendTag(out, "RIFF");
    AppendLittleEndian<std::uint32_t>(out, 4 + (8 + 16) + (8 + dataSize));
    AppendTag(out, "WAVE");
    AppendTag(out, "fmt ");
    AppendLittleEndian<std::uint32_t>(out, 16);
    AppendLittleEndian<std::uint16_t>(out, 1); // PCM
    AppendLittleEndian<std::uint16_t>(out, channels);
    AppendLittleEndian<std::uint32_t>(out, alarmSoundSampleRate);
    AppendLittleEndian<std::uint32_t>(out, alarmSoundSampleRate * blockAlign);
    AppendLittleEndian<std::uint16_t>(out, blockAlign);
    AppendLittleEndian<std::uint16_t>(out, bitsPerSample);
    AppendTag(out, "data");
    AppendLittleEndian<std::uint32_t>(out, dataSize);

    // Note boundaries are spread evenly so the notes fill the sound exactly; each note starts
    // at phase zero and ends in silence, which is also what makes the loop seamless.
    for (int note = 0; note < noteCount; ++note) {
        const int begin = int(std::int64_t(note) * alarmSoundSamples / noteCount);
        const int end = int(std::int64_t(note + 1) * alarmSoundSamples / noteCount);
        const double frequency = noteFrequencies[std::size_t(note) % noteFrequencies.size()];
        for (int i = 0; i < end - begin; ++i) {
            const double sample = NoteSample(i, end - begin, frequency);
            AppendLittleEndian<std::int16_t>(out, std::int16_t(std::lround(sample * 32767.0)));
        }
    }
    return out;
}

} // namespace vorlen::generator
