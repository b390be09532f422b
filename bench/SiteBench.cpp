// The site's feed: how soon and how surely an alarm logged at one desk reaches the others.
//
//   bench-site latency DESKS ALARMS
//       One desk on the server's machine logs ALARMS alarms, one every 100 ms; DESKS desks in a
//       network namespace of their own hear them through the server's events across a veth link
//       (encrypted, SRP) and read them. From the moment the sending desk writes an alarm to the
//       moment each other desk hands it to its window's thread: p50 and p99 in ms, and how many
//       arrived exactly once.
//   bench-site burst ALARMS DESKS
//       ALARMS alarms at one desk as fast as its writer takes them; DESKS desks listening. Alarms
//       lost and alarms told twice, over all desks.
//   bench-site cut SECONDS ALARMS
//       One listening desk cut from the server (its link down) for SECONDS while ALARMS alarms are
//       logged, spread over that time; then back. How many it showed after, and whether each
//       once.
//   bench-site idle SECONDS
//       This process idle for SECONDS with one desk hearing the site, then with the log's writer
//       alone: CPU time (ms) and wake-ups (context switches of all its threads).
#include "common/Clock.h"
#include "common/Error.h"
#include "eventlog/JournalWriter.h"
#include "site/SiteFeed.h"
#include "support/JournalLog.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <vector>

using namespace vorlen;

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// A central log and a link to it from a namespace of the site's desks.
struct Site
{
    test::ScratchDatabase scratch{test::ScratchDatabase::centralDefinition()};
    test::PanicButtonHost link;
    test::ServerRelay relay{link.receiverAddress(), 3050};

    ConnectionSettings across(const QString& desk) const
    {
        const ConnectionSettings account = scratch.settings();
        ConnectionSettings settings = ConnectionSettings::forServer(
            link.receiverAddress(), scratch.connectionString().section(QLatin1Char(':'), 1),
            account.userName, account.password);
        settings.desk = desk;
        return settings;
    }
    ConnectionSettings here(const QString& desk) const
    {
        ConnectionSettings settings = scratch.settings();
        settings.desk = desk;
        return settings;
    }
};

// What the listening desks were handed, by alarm number, when.
struct Arrivals
{
    std::mutex lock;
    std::map<std::pair<int, int>, std::vector<qint64>> times; // (desk, alarm) -> arrival times

    void listen(SiteFeed& feed, int desk)
    {
        // On the feed's thread: the moment of the hand-over to the window's thread.
        QObject::connect(
            &feed, &SiteFeed::alarmsArrived, &feed,
            [this, desk](const std::vector<SiteAlarm>& alarms) {
                const qint64 at = nowNs();
                const std::lock_guard guard(lock);
                for (const SiteAlarm& alarm : alarms)
                    times[{desk, alarm.mensagem.toInt()}].push_back(at);
            },
            Qt::DirectConnection);
    }
    std::size_t count()
    {
        const std::lock_guard guard(lock);
        std::size_t total = 0;
        for (const auto& entry : times)
            total += entry.second.size();
        return total;
    }
};

// Desks in the site's namespace, hearing it; their threads stay there.
struct Listeners
{
    Site& site;
    // Each listening desk's own journal, in memory.
    std::vector<std::unique_ptr<Journal>> journals;
    std::vector<std::unique_ptr<SiteFeed>> feeds;

    Listeners(Site& where, int desks, Arrivals& arrivals) : site(where)
    {
        test::InNamespace inside(site.link.networkNamespace());
        for (int desk = 0; desk < desks; ++desk) {
            journals.push_back(std::make_unique<Journal>());
            feeds.push_back(
                std::make_unique<SiteFeed>(site.across(QStringLiteral("MESA%1").arg(desk + 1)),
                                           *journals.back(), std::chrono::minutes(15)));
            arrivals.listen(*feeds.back(), desk);
        }
    }
    ~Listeners()
    {
        test::InNamespace inside(site.link.networkNamespace());
        feeds.clear();
    }
};

int latencyBench(int desks, int alarms)
{
    Site site;
    test::JournalLog sender(site.here(QStringLiteral("RECEPCAO")));
    Arrivals arrivals;
    Listeners listeners(site, desks, arrivals);
    pump(3000);
    std::vector<qint64> sent(static_cast<std::size_t>(alarms));
    for (int i = 0; i < alarms; ++i) {
        sender.journal.appendAlarm(vorlen::Clock::now(), "Sala 12", QByteArray::number(i));
        sent[static_cast<std::size_t>(i)] = nowNs();
        sender.writer.write();
        pump(100);
    }
    pump(3000);
    std::vector<double> latencies;
    int once = 0;
    {
        const std::lock_guard guard(arrivals.lock);
        for (int desk = 0; desk < desks; ++desk)
            for (int i = 0; i < alarms; ++i) {
                const auto found = arrivals.times.find({desk, i});
                if (found == arrivals.times.end())
                    continue;
                once += found->second.size() == 1;
                latencies.push_back((found->second.front() - sent[static_cast<std::size_t>(i)]) /
                                    1e6);
            }
    }
    std::printf("site latency desks %d p50_ms %.1f p99_ms %.1f once %d of %d\n", desks,
                percentile(latencies, 0.5), percentile(latencies, 0.99), once, desks * alarms);
    return once == desks * alarms ? 0 : 1;
}

int burstBench(int alarms, int desks)
{
    Site site;
    test::JournalLog sender(site.here(QStringLiteral("RECEPCAO")));
    Arrivals arrivals;
    Listeners listeners(site, desks, arrivals);
    pump(3000);
    const qint64 start = nowNs();
    for (int i = 0; i < alarms; ++i) {
        sender.journal.appendAlarm(vorlen::Clock::now(), "Sala 12", QByteArray::number(i));
        sender.writer.write();
    }
    const double writtenMs = (nowNs() - start) / 1e6;
    QElapsedTimer waited;
    waited.start();
    while (arrivals.count() < static_cast<std::size_t>(alarms * desks) && waited.elapsed() < 60000)
        pump(100);
    const double allMs = (nowNs() - start) / 1e6;
    pump(2000);
    int lost = 0;
    int twice = 0;
    {
        const std::lock_guard guard(arrivals.lock);
        for (int desk = 0; desk < desks; ++desk)
            for (int i = 0; i < alarms; ++i) {
                const auto found = arrivals.times.find({desk, i});
                if (found == arrivals.times.end())
                    ++lost;
                else if (found->second.size() > 1)
                    twice += static_cast<int>(found->second.size()) - 1;
            }
    }
    std::printf(
        "site burst alarms %d desks %d lost %d twice %d written_ms %.0f all_shown_ms %.0f\n",
        alarms, desks, lost, twice, writtenMs, allMs);
    return lost == 0 && twice == 0 ? 0 : 1;
}

int cutBench(int seconds, int alarms)
{
    Site site;
    test::JournalLog sender(site.here(QStringLiteral("RECEPCAO")));
    Journal listenerJournal;
    std::unique_ptr<SiteFeed> listener;
    Arrivals arrivals;
    {
        test::InNamespace inside(site.link.networkNamespace());
        listener = std::make_unique<SiteFeed>(site.across(QStringLiteral("SEGURANCA")),
                                              listenerJournal, std::chrono::minutes(15));
        arrivals.listen(*listener, 0);
    }
    pump(3000);
    test::shell(QStringLiteral("ip link set %1 down").arg(site.link.hostLink()));
    for (int i = 0; i < alarms; ++i) {
        sender.journal.appendAlarm(vorlen::Clock::now(), "Sala 12", QByteArray::number(i));
        sender.writer.write();
        pump(seconds * 1000 / std::max(1, alarms));
    }
    const int beforeBack = static_cast<int>(arrivals.count());
    test::shell(QStringLiteral("ip link set %1 up").arg(site.link.hostLink()));
    const qint64 back = nowNs();
    QElapsedTimer waited;
    waited.start();
    while (arrivals.count() < static_cast<std::size_t>(alarms) && waited.elapsed() < 60000)
        pump(100);
    const double caughtUpMs = (nowNs() - back) / 1e6;
    pump(3000);
    int shown = 0;
    bool once = true;
    {
        const std::lock_guard guard(arrivals.lock);
        for (int i = 0; i < alarms; ++i) {
            const auto found = arrivals.times.find({0, i});
            if (found == arrivals.times.end())
                continue;
            ++shown;
            once = once && found->second.size() == 1;
        }
    }
    std::printf("site cut seconds %d alarms %d shown %d once %s during_cut %d caught_up_ms %.0f\n",
                seconds, alarms, shown, once ? "yes" : "no", beforeBack, caughtUpMs);
    {
        test::InNamespace inside(site.link.networkNamespace());
        listener.reset();
    }
    return shown == alarms && once ? 0 : 1;
}

// CPU time of this process (ms) and the context switches of all its threads.
std::pair<double, long long> processCost()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    long long switches = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                switches += line.split(':').last().trimmed().toLongLong();
    }
    return {cpu, switches};
}

int idleBench(int seconds)
{
    Site site;
    const auto measure = [&](bool feed) {
        test::JournalLog log(site.here(QStringLiteral("RECEPCAO")));
        std::unique_ptr<SiteFeed> listener;
        if (feed)
            listener = std::make_unique<SiteFeed>(site.here(QStringLiteral("RECEPCAO")),
                                                  log.journal, std::chrono::minutes(15));
        pump(3000);
        const auto before = processCost();
        // Idle as the program is: the thread sleeps in its event loop.
        QThread::sleep(static_cast<unsigned long>(seconds));
        QCoreApplication::processEvents();
        const auto after = processCost();
        std::printf("site idle feed %d seconds %d cpu_ms %.1f wakeups %lld\n", feed ? 1 : 0,
                    seconds, after.first - before.first, after.second - before.second);
        std::fflush(stdout);
    };
    measure(false);
    measure(true);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    try {
        if (args.size() == 4 && args[1] == QLatin1String("latency"))
            return latencyBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("burst"))
            return burstBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("cut"))
            return cutBench(args[2].toInt(), args[3].toInt());
        if (args.size() == 3 && args[1] == QLatin1String("idle"))
            return idleBench(args[2].toInt());
    } catch (const Error& error) {
        std::fprintf(stderr, "bench-site: %s\n", qPrintable(error.message()));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-site: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/SiteBench.cpp\n");
    return 2;
}
