#include "AlsaOutput.h"

#include "common/Diagnostics.h"

#include <QMetaObject>
#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace vorlen {

namespace {

// The device's buffer. Enough that a busy machine never lets the loop run dry; stopping drops
// whatever it holds, so it costs no delay there.
constexpr unsigned bufferMicroseconds = 200'000;

// ALSA's library writes its complaints to standard error by itself; they are the details behind
// a failure that is told anyway, so they go to the debug lines.
void alsaDiagnostics(const char* file, int line, const char* function, int, const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    qCDebug(lcSound).noquote() << QStringLiteral("ALSA: %1 (%2:%3 %4)")
                                      .arg(QString::fromLocal8Bit(text), QString::fromUtf8(file))
                                      .arg(line)
                                      .arg(QString::fromUtf8(function));
}

QString alsaError(int error)
{
    return QString::fromLocal8Bit(snd_strerror(error));
}

// Opens the default device with ALSA's configuration as it stands now; empty when it opened,
// else why not.
QString openDefault(snd_pcm_t** pcm)
{
    snd_config_t* top = nullptr;
    snd_config_update_t* update = nullptr;
    QString cause;
    int error = snd_config_update_r(&top, &update, nullptr);
    if (error >= 0)
        error = snd_pcm_open_lconf(pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, top);
    if (error < 0) {
        cause = alsaError(error);
    } else if (snd_pcm_type(*pcm) == SND_PCM_TYPE_IOPLUG) {
        // ALSA's way into a sound server (PulseAudio's or PipeWire's plug-in), which ALSA
        // takes while the server runs, or seems to while it shuts down: no other way than the
        // one that failed.
        snd_pcm_close(*pcm);
        *pcm = nullptr;
        cause = QStringLiteral("it leads to a sound server");
    }
    if (top)
        snd_config_delete(top);
    if (update)
        snd_config_update_free(update);
    return cause.isEmpty() ? cause : QStringLiteral("ALSA's default device: ") + cause;
}

// Opens the default device for the wave's format; empty when it did, else why not.
QString openForWave(const WaveSamples& wave, snd_pcm_t** pcm)
{
    const QString cause = openDefault(pcm);
    if (!cause.isEmpty())
        return cause;
    const int error =
        snd_pcm_set_params(*pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(wave.channels),
                           static_cast<unsigned>(wave.sampleRate), 1, bufferMicroseconds);
    if (error < 0) {
        snd_pcm_close(*pcm);
        return QStringLiteral("ALSA's default device: %1").arg(alsaError(error));
    }
    return {};
}

// Writes the wave to an open device over and over, from its beginning, until the stop event is
// signalled.
class WaveLoop
{
public:
    WaveLoop(snd_pcm_t* pcm, const WaveSamples& wave, int stopEvent);

    // Empty once stopped; why not, when the device failed for good.
    QString play();

private:
    using Clock = std::chrono::steady_clock;

    // How far the writes are ahead of the clock beyond the device's buffer, in frames.
    qint64 framesAhead() const;
    // Waits until the device takes more; false when stopped (or the wait failed).
    bool waitForDevice();
    bool stopped(int timeoutMilliseconds);

    snd_pcm_t* pcm_;
    const WaveSamples& wave_;
    std::vector<pollfd> descriptors_;
    pollfd stopOnly_;
    const int frameBytes_;
    const snd_pcm_uframes_t frames_;
    const qint64 rate_;
    snd_pcm_uframes_t bufferFrames_ = 0;
    snd_pcm_uframes_t chunkFrames_ = 0;
    // A device that pushes back keeps time itself. One that takes whatever comes at once (ALSA's
    // null device, a file) would keep this thread busy: it gets no more than a buffer ahead of
    // the clock since it last pushed back.
    Clock::time_point since_;
    qint64 writtenSince_ = 0;
};

WaveLoop::WaveLoop(snd_pcm_t* pcm, const WaveSamples& wave, int stopEvent)
    : pcm_(pcm), wave_(wave), stopOnly_{stopEvent, POLLIN, 0}, frameBytes_(wave.frameBytes()),
      frames_(static_cast<snd_pcm_uframes_t>(wave.samples.size()) /
              static_cast<snd_pcm_uframes_t>(frameBytes_)),
      rate_(wave.sampleRate)
{
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_get_params(pcm_, &bufferFrames_, &periodFrames);
    const int deviceDescriptors = std::max(0, snd_pcm_poll_descriptors_count(pcm_));
    descriptors_.resize(static_cast<size_t>(deviceDescriptors) + 1);
    snd_pcm_poll_descriptors(pcm_, descriptors_.data(), static_cast<unsigned>(deviceDescriptors));
    descriptors_.back() = pollfd{stopEvent, POLLIN, 0};
    // A period at a time, so that a device that takes everything at once is held to the clock.
    chunkFrames_ = std::max<snd_pcm_uframes_t>(periodFrames, 64);
    since_ = Clock::now();
    writtenSince_ = static_cast<qint64>(bufferFrames_);
}

QString WaveLoop::play()
{
    snd_pcm_uframes_t frame = 0;
    for (;;) {
        const qint64 ahead = framesAhead();
        if (ahead > 0) {
            if (stopped(static_cast<int>(ahead * 1000 / rate_) + 1))
                return {};
            continue;
        }
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm_, wave_.samples.constData() + frame * frameBytes_,
                           std::min(frames_ - frame, chunkFrames_));
        if (written == -EAGAIN) {
            if (!waitForDevice())
                return {};
            continue;
        }
        if (written < 0) {
            // An underrun after the machine was busy, a suspended device: ALSA starts it again.
            const int error = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
            if (error < 0)
                return QStringLiteral("ALSA's default device: %1").arg(alsaError(error));
            continue;
        }
        frame = (frame + static_cast<snd_pcm_uframes_t>(written)) % frames_;
        writtenSince_ += written;
        if (stopped(0))
            return {};
    }
}

qint64 WaveLoop::framesAhead() const
{
    const qint64 elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since_).count();
    return writtenSince_ - static_cast<qint64>(bufferFrames_) - elapsed * rate_ / 1'000'000;
}

bool WaveLoop::waitForDevice()
{
    since_ = Clock::now();
    writtenSince_ = static_cast<qint64>(bufferFrames_);
    if (::poll(descriptors_.data(), descriptors_.size(), 1000) < 0 && errno != EINTR)
        return false;
    return !(descriptors_.back().revents & POLLIN);
}

bool WaveLoop::stopped(int timeoutMilliseconds)
{
    return ::poll(&stopOnly_, 1, timeoutMilliseconds) > 0;
}

} // namespace

AlsaOutput::AlsaOutput(const WaveSamples& wave, QObject* parent) : QObject(parent), wave_(wave)
{
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] { snd_lib_error_set_handler(alsaDiagnostics); });
}

AlsaOutput::~AlsaOutput()
{
    stop();
    join();
}

QString AlsaOutput::probe() const
{
    if (wave_.isEmpty())
        return QStringLiteral("no sound to play");
    snd_pcm_t* pcm = nullptr;
    const QString cause = openDefault(&pcm);
    if (cause.isEmpty())
        snd_pcm_close(pcm);
    return cause;
}

void AlsaOutput::play()
{
    stop();
    join();
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent_ < 0) {
        emit failed(QStringLiteral("no event descriptor for ALSA's writer"));
        return;
    }
    playing_ = true;
    writer_ = std::thread(&AlsaOutput::run, this, stopEvent_, ++generation_);
}

void AlsaOutput::stop()
{
    playing_ = false;
    if (stopEvent_ < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
}

void AlsaOutput::join()
{
    if (writer_.joinable())
        writer_.join();
    if (stopEvent_ >= 0)
        ::close(stopEvent_);
    stopEvent_ = -1;
}

void AlsaOutput::tell(quint64 generation, bool opened, const QString& cause)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, opened, cause] {
            if (generation != generation_)
                return;
            if (opened)
                emit started();
            else
                emit failed(cause);
        },
        Qt::QueuedConnection);
}

void AlsaOutput::run(int stopEvent, quint64 generation)
{
    snd_pcm_t* pcm = nullptr;
    const QString cause =
        wave_.isEmpty() ? QStringLiteral("no sound to play") : openForWave(wave_, &pcm);
    if (!cause.isEmpty()) {
        playing_ = false;
        tell(generation, false, cause);
        return;
    }
    tell(generation, true, {});
    const QString failure = WaveLoop(pcm, wave_, stopEvent).play();
    if (!failure.isEmpty())
        tell(generation, false, failure);
    // Silent at once: what the device still holds is thrown away.
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    playing_ = false;
}

} // namespace vorlen
