#pragma once

#include <QByteArray>

namespace vorlen::generator {

// The alarm sound as a complete RIFF/WAVE file: 16-bit mono PCM at 22050 samples per second,
// exactly alarmSoundSamples long. The player loops it, so the last sample leads back into the
// first without a step.
inline constexpr int alarmSoundSampleRate = 22050;
inline constexpr int alarmSoundSamples = 698554;

QByteArray MakeAlarmSound();

} // namespace vorlen::generator
