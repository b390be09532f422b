#include "AlarmSound.h"

#include "common/Diagnostics.h"
#include "sound/AlsaOutput.h"
#include "sound/PulseOutput.h"

#include <QTimer>
#include <utility>

namespace vorlen {

namespace {

// How often the sound server is tried while it is away: often while an alarm wants sound, so
// that it sounds again within moments of the server's return; seldom otherwise, when it only
// tells the icon.
constexpr int retryWhileWantedMs = 500;
constexpr int retryWhileSilentMs = 5000;

} // namespace

AlarmSound::AlarmSound(const QString& waveFile, QObject* parent)
    : QObject(parent), wave_(WaveSamples::read(waveFile)),
      server_(std::make_unique<PulseOutput>(wave_)), alsa_(std::make_unique<AlsaOutput>(wave_)),
      retry_(new QTimer(this))
{
    if (wave_.isEmpty()) {
        available_ = false;
        unavailableCause_ = QStringLiteral("the alarm sound %1 could not be read").arg(waveFile);
    }
    connect(server_.get(), &PulseOutput::stateChanged, this,
            [this](PulseOutput::State state, const QString& cause) {
                if (state == PulseOutput::State::Ready)
                    serverReady();
                else if (state == PulseOutput::State::Failed)
                    serverFailed(cause);
            });
    connect(server_.get(), &PulseOutput::streamStarted, this, [this] {
        streamRefused_ = false;
        setAvailability(true, {});
    });
    // The server is there but takes no stream (it has no output at all, say): the whole
    // connection starts over with the retry, and the sound counts as unavailable until a stream
    // plays again.
    connect(server_.get(), &PulseOutput::streamFailed, this, [this](const QString& cause) {
        streamRefused_ = true;
        server_->disconnectFromServer();
        setAvailability(false, QStringLiteral("the sound server refused the sound: %1").arg(cause));
        scheduleRetry();
    });
    connect(server_.get(), &PulseOutput::levelChanged, this, &AlarmSound::setOutputLevel);
    connect(alsa_.get(), &AlsaOutput::started, this, &AlarmSound::alsaStarted);
    connect(alsa_.get(), &AlsaOutput::failed, this, &AlarmSound::alsaFailed);
    connect(retry_, &QTimer::timeout, server_.get(), &PulseOutput::connectToServer);
}

AlarmSound::~AlarmSound() = default;

void AlarmSound::play()
{
    wanted_ = true;
    if (wave_.isEmpty())
        return;
    switch (server_->state()) {
    case PulseOutput::State::Ready:
        server_->play();
        break;
    case PulseOutput::State::Connecting:
        // It plays as soon as the server answers, or on ALSA's device once it is clear that
        // none does.
        break;
    case PulseOutput::State::Failed:
        // The server may be back since the last try: tried now. Meanwhile ALSA's device plays,
        // where it can.
        tryAlsa_ = true;
        if (onAlsa_)
            alsa_->play();
        server_->connectToServer();
        break;
    }
    scheduleRetry();
}

void AlarmSound::stop()
{
    wanted_ = false;
    server_->stop();
    alsa_->stop();
    scheduleRetry();
}

void AlarmSound::serverReady()
{
    qCDebug(lcSound) << "connected to the sound server";
    if (onAlsa_)
        qCInfo(lcSound) << "the sound server is back: the alarm plays there again";
    onAlsa_ = false;
    tryAlsa_ = true;
    serverCause_.clear();
    alsa_->stop();
    if (!streamRefused_)
        setAvailability(true, {});
    // From its beginning, as a new alarm: it was silent while the server was away.
    if (wanted_)
        server_->play();
    scheduleRetry();
}

void AlarmSound::serverFailed(const QString& cause)
{
    qCDebug(lcSound).noquote() << "no sound server:" << cause;
    serverCause_ = cause;
    // A server that comes back is asked afresh.
    streamRefused_ = false;
    // Nothing is known of an output without the server.
    setOutputLevel({});
    if (alsa_->isPlaying()) {
        scheduleRetry();
        return;
    }
    if (std::exchange(tryAlsa_, false)) {
        const QString alsaCause = alsa_->probe();
        if (alsaCause.isEmpty()) {
            if (!onAlsa_)
                qCInfo(lcSound).noquote()
                    << QStringLiteral("no sound server (%1): the alarm plays through ALSA's "
                                      "default device")
                           .arg(cause);
            onAlsa_ = true;
            setAvailability(true, {});
            if (wanted_)
                alsa_->play();
        } else {
            onAlsa_ = false;
            setAvailability(false, causeWithoutServer(alsaCause));
        }
    }
    scheduleRetry();
}

void AlarmSound::alsaStarted()
{
    // The server came back meanwhile and plays the sound.
    if (server_->state() == PulseOutput::State::Ready) {
        alsa_->stop();
        return;
    }
    onAlsa_ = true;
    setAvailability(true, {});
    scheduleRetry();
}

void AlarmSound::alsaFailed(const QString& cause)
{
    if (server_->state() == PulseOutput::State::Ready)
        return;
    onAlsa_ = false;
    // The device may take the sound again later: looked at with the next try of the server.
    tryAlsa_ = true;
    setAvailability(false, causeWithoutServer(cause));
    scheduleRetry();
}

QString AlarmSound::causeWithoutServer(const QString& alsaCause) const
{
    return QStringLiteral("no sound server (%1), and %2").arg(serverCause_, alsaCause);
}

void AlarmSound::scheduleRetry()
{
    // On ALSA's device the server is tried only while an alarm sounds: a machine without a
    // sound server stays free between alarms, and an alarm goes back to the server once it is
    // there.
    if (server_->state() == PulseOutput::State::Ready || (onAlsa_ && !wanted_) || wave_.isEmpty()) {
        retry_->stop();
        return;
    }
    const int interval = wanted_ ? retryWhileWantedMs : retryWhileSilentMs;
    if (!retry_->isActive() || retry_->interval() != interval)
        retry_->start(interval);
}

void AlarmSound::setAvailability(bool available, const QString& cause)
{
    if (wave_.isEmpty())
        return;
    unavailableCause_ = available ? QString() : cause;
    if (available == available_)
        return;
    available_ = available;
    emit availabilityChanged(available, unavailableCause_);
}

void AlarmSound::setOutputLevel(const SoundOutputLevel& level)
{
    if (level == outputLevel_)
        return;
    outputLevel_ = level;
    emit outputLevelChanged(level);
}

} // namespace vorlen
