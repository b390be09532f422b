// The alarm sound's own figures, read by scripts/benchmarks/sound.py, which records the sink's
// monitor and matches what it hears to the times printed here (CLOCK_MONOTONIC, microseconds,
// the clock Python's time.monotonic() reads).
//
//   bench-sound play COUNT SOUND_MS SILENT_MS
//       The program's AlarmSound, once it can play: COUNT times play(), SOUND_MS later stop(),
//       SILENT_MS of silence. Prints "play T" just before each play().
//   bench-sound floor COUNT SOUND_MS SILENT_MS
//       The least this machine does to the same end: one stream kept running with a 10 ms
//       buffer, fed silence, and the alarm sound in place of it for SOUND_MS, COUNT times. Prints
//       "play T" just before the first sample of the sound is handed to the server.
//   bench-sound sounded MILLISECONDS
//       A process that sounds the alarm for a while and ends as the program does (the sound,
//       then the application destroyed, then a return from main); exits 0.
#include "ResourcePaths.h"
#include "sound/AlarmSound.h"
#include "sound/WaveSamples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pulse/pulseaudio.h>
#include <thread>
#include <vector>

namespace {

long long monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int play(int argc, char** argv, int count, int soundMs, int silentMs)
{
    QCoreApplication app(argc, argv);
    vorlen::AlarmSound sound(QString::fromLatin1(vorlen::resource::alarmSound));
    // Connected and idle, as between alarms.
    spin(1000);
    if (!sound.isAvailable()) {
        std::fprintf(stderr, "bench-sound: %s\n", qPrintable(sound.unavailableCause()));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        std::printf("play %lld\n", monotonicMicros());
        std::fflush(stdout);
        sound.play();
        spin(soundMs);
        sound.stop();
        spin(silentMs);
    }
    return 0;
}

// A stream that runs all along; what it plays is chosen by `loud`.
struct RunningStream
{
    explicit RunningStream(const vorlen::WaveSamples& samples) : wave(samples) {}

    const vorlen::WaveSamples& wave;
    std::atomic<bool> loud = false;
    std::atomic<long long> firstLoudAt = 0;
    qsizetype position = 0;
    std::vector<char> silence;

    static void write(pa_stream* stream, size_t bytes, void* self)
    {
        auto* running = static_cast<RunningStream*>(self);
        if (running->silence.size() < bytes)
            running->silence.assign(bytes, 0);
        if (!running->loud) {
            running->position = 0;
            pa_stream_write(stream, running->silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
            return;
        }
        if (running->position == 0)
            running->firstLoudAt = monotonicMicros();
        const qsizetype size = running->wave.samples.size();
        while (bytes > 0) {
            const size_t chunk = std::min(bytes, size_t(size - running->position));
            pa_stream_write(stream, running->wave.samples.constData() + running->position, chunk,
                            nullptr, 0, PA_SEEK_RELATIVE);
            running->position = (running->position + qsizetype(chunk)) % size;
            bytes -= chunk;
        }
    }
};

int runningFloor(int count, int soundMs, int silentMs)
{
    const vorlen::WaveSamples wave =
        vorlen::WaveSamples::read(QString::fromLatin1(vorlen::resource::alarmSound));
    RunningStream running(wave);
    pa_threaded_mainloop* mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(mainloop);
    pa_threaded_mainloop_lock(mainloop);
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "bench-sound");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_unlock(mainloop);
    for (int i = 0; i < 500; ++i) {
        pa_threaded_mainloop_lock(mainloop);
        const pa_context_state_t state = pa_context_get_state(context);
        pa_threaded_mainloop_unlock(mainloop);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            std::fprintf(stderr, "bench-sound: no sound server\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pa_threaded_mainloop_lock(mainloop);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(wave.sampleRate), uint8_t(wave.channels)};
    pa_stream* stream = pa_stream_new(context, "floor", &spec, nullptr);
    pa_stream_set_write_callback(stream, RunningStream::write, &running);
    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(pa_usec_to_bytes(10'000, &spec));
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(-1);
    pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr,
                               nullptr);
    pa_threaded_mainloop_unlock(mainloop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int i = 0; i < count; ++i) {
        running.firstLoudAt = 0;
        running.loud = true;
        while (running.firstLoudAt == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::printf("play %lld\n", running.firstLoudAt.load());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(soundMs));
        running.loud = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(silentMs));
    }
    pa_threaded_mainloop_stop(mainloop);
    return 0;
}

int sounded(int argc, char** argv, int milliseconds)
{
    QCoreApplication app(argc, argv);
    vorlen::AlarmSound sound(QString::fromLatin1(vorlen::resource::alarmSound));
    sound.play();
    QTimer::singleShot(milliseconds, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const auto number = [&](int index, int otherwise) {
        return argc > index ? std::atoi(argv[index]) : otherwise;
    };
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "play") == 0)
        return play(argc, argv, number(2, 20), number(3, 400), number(4, 600));
    if (std::strcmp(mode, "floor") == 0)
        return runningFloor(number(2, 20), number(3, 400), number(4, 600));
    if (std::strcmp(mode, "sounded") == 0)
        return sounded(argc, argv, number(2, 50));
    std::fprintf(stderr, "usage: bench-sound play|floor COUNT SOUND_MS SILENT_MS | "
                         "sounded MILLISECONDS\n");
    return 2;
}
