#pragma once

#include <QString>

namespace vorlen {

// How the output that the alarm sound plays through is set on the desktop: muted or not, and its
// volume in percent, as the desktop's volume control shows it. Where nothing is known of the
// output (no sound server, or playing through ALSA), it counts as audible.
struct SoundOutputLevel
{
    bool muted = false;
    int volumePercent = 100;

    // Below this an alarm is not heard across a room. The volume control's percent is not linear:
    // 10 % is about -60 dB on PulseAudio's cubic scale, barely audible next to the speakers.
    static constexpr int audiblePercent = 10;

    bool isAudible() const noexcept { return !muted && volumePercent >= audiblePercent; }
    // What the operator reads while the alarm cannot be heard: "Som do computador mudo",
    // "Volume do computador muito baixo (3%)"; empty while it can.
    QString fault() const;
    // The same for the administrator: "output muted", "output volume at 3%".
    QString cause() const;

    bool operator==(const SoundOutputLevel&) const = default;
};

} // namespace vorlen
