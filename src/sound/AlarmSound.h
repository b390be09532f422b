#pragma once

#include "sound/SoundOutputLevel.h"
#include "sound/WaveSamples.h"

#include <QObject>
#include <QString>
#include <memory>

class QTimer;

namespace vorlen {

class AlsaOutput;
class PulseOutput;

// The alarm sound: a WAVE file of the resources, read once, played in a loop on the desktop's
// sound server, or on ALSA's default device where no sound server runs. play() starts it from
// its beginning, also when it is sounding already, and returns at once; stop() silences it at
// once.
//
// Between alarms nothing of it runs: no stream is open and no timer is due, only an idle
// connection to the sound server, which tells when the output is muted or turned down. When the
// server goes away, the sound is unavailable until it is back, unless ALSA's default device
// plays (a machine without a sound server). The server is tried again meanwhile, every few
// seconds, or twice a second while an alarm wants sound, and an alarm goes on sounding, from its
// beginning, as soon as the server is back. On ALSA's device the server is tried only while an
// alarm sounds.
class AlarmSound : public QObject
{
    Q_OBJECT

public:
    explicit AlarmSound(const QString& waveFile, QObject* parent = nullptr);
    ~AlarmSound() override;

    void play();
    void stop();
    // Between play() and stop(), unless the sound is unavailable.
    bool isPlaying() const noexcept { return wanted_ && available_; }
    // Whether the sound can play on an output; when not, why.
    bool isAvailable() const noexcept { return available_; }
    QString unavailableCause() const { return unavailableCause_; }
    // How the output that the sound plays through is set; audible where nothing is known of it.
    SoundOutputLevel outputLevel() const { return outputLevel_; }

signals:
    void availabilityChanged(bool available, const QString& cause);
    void outputLevelChanged(const vorlen::SoundOutputLevel& level);

private:
    void serverReady();
    void serverFailed(const QString& cause);
    void alsaStarted();
    void alsaFailed(const QString& cause);
    QString causeWithoutServer(const QString& alsaCause) const;
    void setAvailability(bool available, const QString& cause);
    void setOutputLevel(const SoundOutputLevel& level);
    // Runs the retry while the server is away, on ALSA's device only while an alarm sounds.
    void scheduleRetry();

    // Declared before the outputs, which read it until they are gone.
    const WaveSamples wave_;
    std::unique_ptr<PulseOutput> server_;
    std::unique_ptr<AlsaOutput> alsa_;
    QTimer* retry_ = nullptr;
    bool wanted_ = false;
    // No sound server, and ALSA's default device plays in its place.
    bool onAlsa_ = false;
    // Whether the next failure to reach the server looks at ALSA's device: at the start, when
    // the server is lost, and for each alarm, but not at every retry.
    bool tryAlsa_ = true;
    bool available_ = true;
    QString unavailableCause_;
    // Why the sound server cannot be used, while it cannot.
    QString serverCause_;
    // The server refused the latest stream: only a stream that plays makes the sound available
    // again.
    bool streamRefused_ = false;
    SoundOutputLevel outputLevel_;
};

} // namespace vorlen
