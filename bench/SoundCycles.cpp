// The alarm sound through the alarm window's steps, without the window: a looping QSoundEffect
// on the program's own wave, started as an alarm starts it (stop, then play) and stopped as
// Fechar stops it, COUNT times. For each alarm it says whether the sink's monitor heard
// anything within two seconds, which tells the sound path apart from the rest of the program.
//
//   bench-sound-cycles SINK [COUNT] [fresh]
//
// With "fresh", every alarm gets a QSoundEffect of its own, made when the previous one is
// stopped, instead of the one effect being stopped and played again.
#include "ResourcePaths.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSoundEffect>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <thread>

namespace {

std::atomic<qint64> lastLoud{-1};
QElapsedTimer clock_;

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const int count = argc > 2 ? std::atoi(argv[2]) : 12;
    clock_.start();
    const std::string command = std::string("parec --raw --format=s16le --rate=48000 "
                                            "--channels=1 --latency-msec=10 -d ") +
                                argv[1] + ".monitor";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::thread([pipe] {
        int16_t samples[480];
        while (const size_t n = std::fread(samples, sizeof samples[0], 480, pipe))
            for (size_t i = 0; i < n; ++i)
                if (std::abs(samples[i]) > 64) {
                    lastLoud = clock_.elapsed();
                    break;
                }
    }).detach();

    const bool fresh = argc > 3 && std::string(argv[3]) == "fresh";
    auto make = [] {
        auto* effect = new QSoundEffect;
        effect->setSource(
            QUrl(QStringLiteral("qrc") + QString::fromLatin1(vorlen::resource::alarmSound)));
        effect->setLoopCount(QSoundEffect::Infinite);
        return effect;
    };
    QSoundEffect* player = make();
    spin(1000);
    int heard = 0;
    const size_t heapBefore = mallinfo2().uordblks;
    for (int i = 1; i <= count; ++i) {
        const qint64 started = clock_.elapsed();
        player->stop();
        player->play();
        spin(2000);
        const bool loud = lastLoud > started;
        heard += loud;
        std::printf("alarm %d: %s\n", i, loud ? "heard" : "silent");
        std::fflush(stdout);
        player->stop();
        if (fresh) {
            delete player;
            player = make();
        }
        spin(1000);
    }
    // Heap in use over all threads' arenas, per alarm: the sound path's share of the growth.
    std::printf("heard %d of %d heap_bytes_per_alarm %.0f\n", heard, count,
                (double(mallinfo2().uordblks) - double(heapBefore)) / count);
    std::fflush(stdout);
    std::_Exit(0);
}
