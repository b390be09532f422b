#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <memory>

class QAudioSink;
class QTimer;

namespace vorlen {

// The samples of a sound, read over and over without end.
class LoopingSamples : public QIODevice
{
public:
    explicit LoopingSamples(QByteArray samples, QObject* parent = nullptr);

    void rewind() { position_ = 0; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray samples_;
    qint64 position_ = 0;
};

// The alarm sound: a WAVE file of the resources, played in a loop on the default audio output.
// play() starts it from its beginning, also when it is sounding already, and returns at once;
// stop() silences it at once. Without an audio device both do nothing, except that a sound asked
// for keeps being tried until the audio output is there (again): it starts as soon as it can.
//
// One audio stream, opened at the start and paused in between: a stream stopped and
// started again and again went silent after a few alarms. A stream that failed (the sound
// server went away) is replaced by a new one, also while no alarm sounds, so that the
// operator learns when the sound can play again.
class AlarmSound : public QObject
{
    Q_OBJECT

public:
    explicit AlarmSound(const QString& waveFile, QObject* parent = nullptr);
    ~AlarmSound() override;

    void play();
    void stop();
    bool isPlaying() const;
    // Whether a stream is open on an audio output, playing or paused; when not, why.
    bool isAvailable() const noexcept { return available_; }
    QString unavailableCause() const { return unavailableCause_; }

signals:
    void availabilityChanged(bool available, const QString& cause);

private:
    void open();
    void sound();
    void setAvailability();
    void dropFailedStream();

    std::unique_ptr<LoopingSamples> samples_;
    std::unique_ptr<QAudioSink> sink_;
    QTimer* retry_ = nullptr;
    bool wanted_ = false;
    bool available_ = true;
    QString unavailableCause_;
    int sampleRate_ = 0;
    int channels_ = 0;
};

} // namespace vorlen
