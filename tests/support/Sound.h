#pragma once

#include <chrono>
#include <optional>

namespace vorlen::test {

// Records `duration` of the monitor of the rig's null sink (everything the program plays) and
// returns the loudest sample, 0 to 32767; nothing when there is no sound server to record from.
std::optional<int> recordPeak(std::chrono::milliseconds duration);

// Records again and again until the output is loud (a peak over 1000 in 500 ms) or the time is up.
bool soundsWithin(std::chrono::milliseconds timeout);

// Records again and again until the output is silent (a peak under 50 in 400 ms) or the time is
// up.
bool silentWithin(std::chrono::milliseconds timeout);

// Stops or starts the rig's sound server (scripts/rig.sh sound-stop / sound-start); true when the
// command succeeded.
bool soundServer(const char* command);

// Mutes or unmutes the rig's null sink, or sets its volume in percent (pactl set-sink-mute,
// set-sink-volume); true when the command succeeded.
bool setSinkMuted(bool muted);
bool setSinkVolume(int percent);

// Takes the rig's null sink away from its sound server, which then has no output at all, or
// brings it back as the rig makes it; true when the commands succeeded.
bool setSinkPresent(bool present);

// Whatever a test did to the rig's sink, it is there, unmuted at full volume, afterwards.
struct SinkLevelBack
{
    SinkLevelBack() = default;
    SinkLevelBack(const SinkLevelBack&) = delete;
    SinkLevelBack& operator=(const SinkLevelBack&) = delete;
    ~SinkLevelBack()
    {
        setSinkPresent(true);
        setSinkMuted(false);
        setSinkVolume(100);
    }
};

// Whatever happens in a test that stops the sound server, it runs again afterwards.
struct SoundServerBack
{
    SoundServerBack() = default;
    SoundServerBack(const SoundServerBack&) = delete;
    SoundServerBack& operator=(const SoundServerBack&) = delete;
    ~SoundServerBack() { soundServer("sound-start"); }
};

} // namespace vorlen::test
