#include "AlarmSound.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>
#include <cstring>
#include <limits>

namespace vorlen {

LoopingSamples::LoopingSamples(QByteArray samples, QObject* parent)
    : QIODevice(parent), samples_(std::move(samples))
{}

qint64 LoopingSamples::bytesAvailable() const
{
    return samples_.isEmpty() ? 0 : std::numeric_limits<int>::max();
}

qint64 LoopingSamples::readData(char* data, qint64 maxSize)
{
    if (samples_.isEmpty())
        return 0;
    qint64 copied = 0;
    while (copied < maxSize) {
        const qint64 chunk = std::min(maxSize - copied, samples_.size() - position_);
        std::memcpy(data + copied, samples_.constData() + position_, static_cast<size_t>(chunk));
        copied += chunk;
        position_ = (position_ + chunk) % samples_.size();
    }
    return copied;
}

namespace {

// The PCM samples of a RIFF/WAVE file with 16-bit samples, and their rate and channels.
struct Wave
{
    QByteArray samples;
    int sampleRate = 0;
    int channels = 0;
};

Wave readWave(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    Wave wave;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (body + qsizetype(size) > bytes.size())
            break;
        if (id == "fmt " && size >= 16) {
            const auto* fmt = bytes.constData() + body;
            if (qFromLittleEndian<quint16>(fmt) != 1 || qFromLittleEndian<quint16>(fmt + 14) != 16)
                return {}; // only 16-bit PCM
            wave.channels = qFromLittleEndian<quint16>(fmt + 2);
            wave.sampleRate = static_cast<int>(qFromLittleEndian<quint32>(fmt + 4));
        } else if (id == "data") {
            wave.samples = bytes.mid(body, size);
        }
        offset = body + size + (size & 1);
    }
    return wave.channels > 0 ? wave : Wave{};
}

} // namespace

AlarmSound::AlarmSound(const QString& waveFile, QObject* parent)
    : QObject(parent), retry_(new QTimer(this))
{
    Wave wave = readWave(waveFile);
    samples_ = std::make_unique<LoopingSamples>(std::move(wave.samples));
    samples_->open(QIODevice::ReadOnly);
    sampleRate_ = wave.sampleRate;
    channels_ = wave.channels;
    retry_->setInterval(1000);
    connect(retry_, &QTimer::timeout, this, &AlarmSound::sound);
    // The stream is opened now and paused: opening it takes the sound server a good second, which
    // the first alarm must not wait for.
    sound();
}

void AlarmSound::open()
{
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull() || sampleRate_ <= 0)
        return;
    QAudioFormat format;
    format.setSampleRate(sampleRate_);
    format.setChannelCount(channels_);
    format.setSampleFormat(QAudioFormat::Int16);
    sink_ = std::make_unique<QAudioSink>(output, format);
    // A stream that fails (the sound server went away) is tried again, sounding or not.
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState) {
            setAvailability();
            retry_->start();
        }
    });
    samples_->rewind();
    sink_->start(samples_.get());
}

AlarmSound::~AlarmSound()
{
    wanted_ = false;
    // Stopped before it goes: the audio output's destructor closes the stream but leaves it
    // "active" while it processes the events still queued for it, and a queued feeding call then
    // writes to the closed stream and aborts the program.
    if (sink_) {
        // Nobody is left to hear that the stream ended.
        sink_->disconnect(this);
        sink_->stop();
    }
}

// A stream that has stopped by itself failed: it never plays again. It goes later, as its
// destructor runs the event loop.
void AlarmSound::dropFailedStream()
{
    if (sink_ && sink_->state() == QAudio::StoppedState) {
        sink_->disconnect(this);
        sink_.release()->deleteLater();
    }
}

void AlarmSound::play()
{
    wanted_ = true;
    samples_->rewind();
    sound();
}

void AlarmSound::sound()
{
    dropFailedStream();
    if (!sink_) {
        // No audio output at start, or it failed since: a new stream plays at once when it opens,
        // and is paused again when no alarm wants it.
        open();
        if (!wanted_ && isPlaying())
            sink_->suspend();
    } else if (wanted_ && sink_->state() == QAudio::SuspendedState) {
        // The same stream all along: it is paused and resumed, never stopped and started again.
        sink_->resume();
    }
    setAvailability();
    if (wanted_ ? isPlaying() : available_)
        retry_->stop();
    else
        retry_->start();
}

void AlarmSound::stop()
{
    wanted_ = false;
    if (isPlaying())
        sink_->suspend();
    // Without an output the stream is still tried, to tell when the sound can play again.
    if (available_)
        retry_->stop();
}

void AlarmSound::setAvailability()
{
    const bool available = sink_ && sink_->state() != QAudio::StoppedState;
    QString cause;
    if (!available) {
        cause = !sink_ ? QStringLiteral("no audio output")
                       : QStringLiteral("the audio stream failed (error %1)")
                             .arg(static_cast<int>(sink_->error()));
    }
    if (available == available_)
        return;
    available_ = available;
    unavailableCause_ = cause;
    emit availabilityChanged(available, cause);
}

bool AlarmSound::isPlaying() const
{
    return sink_ && (sink_->state() == QAudio::ActiveState || sink_->state() == QAudio::IdleState);
}

} // namespace vorlen
