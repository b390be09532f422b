#include "PulseOutput.h"

#include "common/Diagnostics.h"

#include <QMetaObject>
#include <algorithm>
#include <pulse/pulseaudio.h>

namespace vorlen {

namespace {

// The stream's buffer on the server. Enough that a busy machine never lets the loop run dry,
// short enough that the server takes little to start; stopping closes the stream, which
// silences it at once whatever is buffered.
constexpr pa_usec_t bufferMicroseconds = 200'000;

// The main loop, locked for as long as the guard lives. Never on the server's own thread.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop* mainloop) : mainloop_(mainloop)
    {
        if (mainloop_)
            pa_threaded_mainloop_lock(mainloop_);
    }
    ~Locked()
    {
        if (mainloop_)
            pa_threaded_mainloop_unlock(mainloop_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

QString contextError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

int percentOf(pa_volume_t volume)
{
    // Rounded as the desktop's volume controls and pactl show it.
    return static_cast<int>((quint64(volume) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}

} // namespace

struct PulseOutput::Callbacks
{
    static void contextState(pa_context*, void* self)
    {
        static_cast<PulseOutput*>(self)->contextStateChanged();
    }

    static void subscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
    {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // A sink's mute or volume changed, or the server's default sink.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<PulseOutput*>(self)->askForLevel();
    }

    static void serverInfo(pa_context* context, const pa_server_info* info, void* self)
    {
        if (!info || !info->default_sink_name) {
            // No output at all: nothing to tell of its level.
            static_cast<PulseOutput*>(self)->levelOfSink(false, PA_VOLUME_NORM);
            return;
        }
        pa_operation_unref(
            pa_context_get_sink_info_by_name(context, info->default_sink_name, sinkInfo, self));
    }

    static void sinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* self)
    {
        if (endOfList || !info)
            return;
        static_cast<PulseOutput*>(self)->levelOfSink(info->mute != 0,
                                                     pa_cvolume_max(&info->volume));
    }

    static void streamState(pa_stream* stream, void* self)
    {
        auto* output = static_cast<PulseOutput*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            qCDebug(lcSound) << "the sound plays on sink" << pa_stream_get_device_name(stream);
            // It may play through another output than the default (the desktop remembers where
            // each program's sound goes).
            output->askForLevel();
            output->tellStream(true, {});
            break;
        case PA_STREAM_FAILED:
            // When the whole connection went, the connection's own news tells it.
            if (pa_context_get_state(output->context_) == PA_CONTEXT_READY)
                output->tellStream(false, contextError(output->context_));
            break;
        default:
            break;
        }
    }

    static void streamWrite(pa_stream*, size_t bytes, void* self)
    {
        static_cast<PulseOutput*>(self)->write(bytes);
    }

    static void streamMoved(pa_stream*, void* self)
    {
        static_cast<PulseOutput*>(self)->askForLevel();
    }
};

PulseOutput::PulseOutput(const WaveSamples& wave, QObject* parent)
    : QObject(parent), wave_(wave), mainloop_(pa_threaded_mainloop_new())
{
    if (mainloop_) {
        pa_threaded_mainloop_set_name(mainloop_, "vorlen-sound");
        if (pa_threaded_mainloop_start(mainloop_) < 0) {
            pa_threaded_mainloop_free(mainloop_);
            mainloop_ = nullptr;
        }
    }
    if (!mainloop_) {
        tellState(State::Failed, QStringLiteral("libpulse's main loop did not start"));
        return;
    }
    Locked locked(mainloop_);
    newContext();
}

PulseOutput::~PulseOutput()
{
    if (!mainloop_)
        return;
    {
        Locked locked(mainloop_);
        dropContext();
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

void PulseOutput::connectToServer()
{
    Locked locked(mainloop_);
    if (!mainloop_ || (context_ && state_ != State::Failed))
        return;
    dropContext();
    newContext();
}

void PulseOutput::disconnectFromServer()
{
    Locked locked(mainloop_);
    dropContext();
}

PulseOutput::State PulseOutput::state() const
{
    Locked locked(mainloop_);
    return state_;
}

void PulseOutput::newContext()
{
    ++generation_;
    level_ = {};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Vorlen");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "io.github.vorlen.Vorlen");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "vorlen");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Vorlen", properties);
    pa_proplist_free(properties);
    if (!context_) {
        state_ = State::Failed;
        tellState(state_, QStringLiteral("libpulse could not make a connection"));
        return;
    }
    state_ = State::Connecting;
    pa_context_set_state_callback(context_, Callbacks::contextState, this);
    // Never starts a sound server of its own: the desktop's is the one the operator hears, and
    // one started here would stand in the way of the desktop's when it comes back.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
        state_ != State::Failed) {
        state_ = State::Failed;
        tellState(state_, contextError(context_));
    }
}

void PulseOutput::dropContext()
{
    dropStream();
    if (!context_)
        return;
    // What the old connection still has on its way is not told.
    ++generation_;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    state_ = State::Failed;
}

void PulseOutput::contextStateChanged()
{
    switch (pa_context_get_state(context_)) {
    case PA_CONTEXT_READY:
        state_ = State::Ready;
        pa_context_set_subscribe_callback(context_, Callbacks::subscription, this);
        pa_operation_unref(
            pa_context_subscribe(context_,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr));
        askForLevel();
        tellState(state_, {});
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (state_ == State::Failed)
            break;
        state_ = State::Failed;
        tellState(state_, contextError(context_));
        break;
    default:
        break;
    }
}

void PulseOutput::tellState(State state, const QString& cause)
{
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, state, cause] {
            if (generation == generation_)
                emit stateChanged(state, cause);
        },
        Qt::QueuedConnection);
}

void PulseOutput::tellStream(bool started, const QString& cause)
{
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, started, cause] {
            if (generation != generation_)
                return;
            if (started)
                emit streamStarted();
            else
                emit streamFailed(cause);
        },
        Qt::QueuedConnection);
}

void PulseOutput::askForLevel()
{
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        pa_operation_unref(pa_context_get_sink_info_by_index(
            context_, pa_stream_get_device_index(stream_), Callbacks::sinkInfo, this));
        return;
    }
    pa_operation_unref(pa_context_get_server_info(context_, Callbacks::serverInfo, this));
}

void PulseOutput::levelOfSink(bool muted, unsigned volume)
{
    const SoundOutputLevel level{muted, percentOf(volume)};
    if (level == level_)
        return;
    level_ = level;
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, level] {
            if (generation == generation_)
                emit levelChanged(level);
        },
        Qt::QueuedConnection);
}

void PulseOutput::play()
{
    Locked locked(mainloop_);
    dropStream();
    if (!context_ || state_ != State::Ready)
        return;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(wave_.sampleRate),
                              static_cast<uint8_t>(wave_.channels)};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Alarme");
    stream_ = pa_stream_new_with_proplist(context_, "Alarme", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream_) {
        qCWarning(lcSound).noquote() << "no stream for the sound:" << contextError(context_);
        return;
    }
    position_ = 0;
    pa_stream_set_state_callback(stream_, Callbacks::streamState, this);
    pa_stream_set_write_callback(stream_, Callbacks::streamWrite, this);
    pa_stream_set_moved_callback(stream_, Callbacks::streamMoved, this);
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(bufferMicroseconds, &spec));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    // No timing updates are asked for: nothing but the sound itself passes while it plays.
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        qCWarning(lcSound).noquote()
            << "the sound's stream did not open:" << contextError(context_);
        dropStream();
    }
}

void PulseOutput::stop()
{
    Locked locked(mainloop_);
    dropStream();
}

void PulseOutput::dropStream()
{
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    // Silent again: the default output is the one to watch.
    askForLevel();
}

void PulseOutput::write(size_t bytes)
{
    const qsizetype size = wave_.samples.size();
    if (!stream_ || size == 0)
        return;
    // The server asks for whole frames, and the sound holds whole frames: the loop's seam never
    // splits one.
    while (bytes > 0) {
        const size_t chunk = std::min(bytes, static_cast<size_t>(size - position_));
        if (pa_stream_write(stream_, wave_.samples.constData() + position_, chunk, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return;
        position_ = (position_ + static_cast<qsizetype>(chunk)) % size;
        bytes -= chunk;
    }
}

} // namespace vorlen
