#pragma once

#include "sound/SoundOutputLevel.h"
#include "sound/WaveSamples.h"

#include <QObject>
#include <QString>
#include <atomic>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace vorlen {

// The alarm sound on the desktop's sound server (PulseAudio, or PipeWire's PulseAudio service)
// through libpulse's threaded main loop. One connection to the server lives as long as the server
// does and carries no traffic while nothing happens; a stream exists only while the sound plays.
// The connection also watches the output the sound plays through (the default sink while
// silent), so that a muted or nearly silent output is told without an alarm to try it.
//
// Every call returns at once; what the server answers is told by the signals, on the thread this
// object lives in. A lost connection stays lost until connectToServer() is called again.
class PulseOutput : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Connecting,
        Ready,
        Failed,
    };

    // The samples are read from the server's thread while the sound plays: they outlive this.
    explicit PulseOutput(const WaveSamples& wave, QObject* parent = nullptr);
    ~PulseOutput() override;

    // Connects to the server, unless connected or connecting already.
    void connectToServer();
    // Drops the connection, whatever its state; connectToServer() makes a new one.
    void disconnectFromServer();
    // Plays the sound from its beginning, in a loop, on a stream of its own; a sound that plays
    // already is cut off. Only while the connection is ready; otherwise nothing happens.
    void play();
    // Silences the sound at once and closes its stream.
    void stop();

    State state() const;

signals:
    // The connection is ready, failed or was lost; the cause as libpulse words it.
    void stateChanged(vorlen::PulseOutput::State state, const QString& cause);
    // The sound's stream plays; or it failed while the connection looked alive (no output on
    // the server, say).
    void streamStarted();
    void streamFailed(const QString& cause);
    // The output that the sound plays, or would play, through changed its mute or volume.
    void levelChanged(const vorlen::SoundOutputLevel& level);

private:
    // libpulse's callbacks: each runs on the server's thread with the main loop locked.
    struct Callbacks;

    void contextStateChanged();
    void askForLevel();
    void levelOfSink(bool muted, unsigned volume);
    void write(size_t bytes);
    void tellStream(bool started, const QString& cause);

    // With the main loop locked.
    void newContext();
    void dropContext();
    void dropStream();
    // Tells the signal on this object's thread; a report of a connection since replaced is
    // not told.
    void tellState(State state, const QString& cause);

    const WaveSamples& wave_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Where the stream reads the sound next, in bytes.
    qsizetype position_ = 0;
    State state_ = State::Failed;
    // Counts the connections, so that news of an old one is not taken for the current one's.
    // Changed with the main loop locked, read without.
    std::atomic<quint64> generation_ = 0;
    SoundOutputLevel level_;
};

} // namespace vorlen
