#pragma once

#include "sound/WaveSamples.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <thread>

namespace vorlen {

// The alarm sound on ALSA's default device, for a machine where no sound server runs (a kiosk
// without a desktop session). While the sound plays, a thread of its own writes it to the device
// in a loop; while it does not, the device is closed and nothing runs.
//
// ALSA's configuration is read afresh each time the device is opened: its default device is the
// sound server's while a server runs and the sound card's otherwise, and which it is depends on
// the moment.
class AlsaOutput : public QObject
{
    Q_OBJECT

public:
    // The samples are read from the writer's thread: they outlive this.
    explicit AlsaOutput(const WaveSamples& wave, QObject* parent = nullptr);
    ~AlsaOutput() override;

    // Opens and closes the default device: empty when it opens for the sound, else why not.
    QString probe() const;
    // Plays the sound from its beginning, in a loop; a sound that plays already is cut off.
    // Returns at once; `started` or `failed` tells how the device took it.
    void play();
    // Silences the sound at once; the device is closed right after.
    void stop();
    bool isPlaying() const noexcept { return playing_; }

signals:
    void started();
    void failed(const QString& cause);

private:
    void run(int stopEvent, quint64 generation);
    void tell(quint64 generation, bool opened, const QString& cause);
    void join();

    const WaveSamples& wave_;
    std::thread writer_;
    // Signalled to end the writer's loop; -1 while no writer runs.
    int stopEvent_ = -1;
    std::atomic<bool> playing_ = false;
    // Counts the writers, so that news of an old one is not taken for the current one's. Only
    // this object's thread reads or changes it.
    quint64 generation_ = 0;
};

} // namespace vorlen
