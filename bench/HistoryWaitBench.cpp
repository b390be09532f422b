// Alarm to window while the history waits on the server.
//
//   bench-history-wait wait COUNT
//       The program's own object graph (Program) on the display of the environment, its event log
//       on a scratch database reached through a relay that this program holds: once on this
//       machine's loopback, once across a link (a network namespace of its own behind a veth
//       pair, the wire encrypted as off the machine). COUNT alarms with the history idle, then
//       COUNT while the history waits for "Atualizar" on the stalled relay (its silence limit
//       raised, so that it waits all along). Each alarm is taken in as the listener takes it, from
//       a thread of its own, and timed to the alarm window becoming visible (X VisibilityNotify),
//       then put away with "Fechar". Prints for each wire and state:
//       "wait WIRE STATE n N window_p50_us P window_max_us M" (WIRE local or link, STATE idle or
//       stalled).
//   bench-history-wait export COUNT ROWS
//       The same on the loopback, with ROWS events of the last days in the scratch database:
//       COUNT alarms with the history idle, then COUNT while the history's CSV export of all of
//       them runs (only alarms that came up before its end count): "export idle n N ..." and
//       "export running n N ... export_ms E exported OK".
#include "common/Clock.h"
#include "desk/Main.h"
#include "entry/Program.h"
#include "eventlog/DB.h"
#include "history/EventHistory.h"
#include "historywindow/HistoricoForm.h"
#include "historywindow/HistoryCommands.h"
#include "intake/AlarmReceiver.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

using namespace vorlen;
using Steady = std::chrono::steady_clock;

namespace {

long long micros(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

long long percentile(std::vector<long long> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Runs the window's thread's events until the condition holds.
void runUntil(const std::function<bool()>& condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

// Watches the alarm window from a connection of its own to the X server, as an operator's eyes
// would: when it becomes visible and when it goes.
class WindowWatch
{
public:
    explicit WindowWatch(xcb_window_t window) : window_(window), x_(xcb_connect(nullptr, nullptr))
    {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(x_, window_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x_);
    }
    ~WindowWatch() { xcb_disconnect(x_); }

    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_))
            std::free(event);
    }

    // The moment the window became visible, or nothing after `timeout`.
    std::optional<Steady::time_point> visible(std::chrono::milliseconds timeout)
    {
        return waitFor(
            [this](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
                    return false;
                auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(e);
                return v->window == window_ && v->state != XCB_VISIBILITY_FULLY_OBSCURED;
            },
            timeout);
    }

    bool unmapped(std::chrono::milliseconds timeout)
    {
        return waitFor(
                   [this](xcb_generic_event_t* e) {
                       return (e->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
                              reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window_;
                   },
                   timeout)
            .has_value();
    }

private:
    template <typename Accept>
    std::optional<Steady::time_point> waitFor(Accept accept, std::chrono::milliseconds timeout)
    {
        const Steady::time_point deadline = Steady::now() + timeout;
        while (Steady::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
                const bool taken = accept(event);
                std::free(event);
                if (taken)
                    return Steady::now();
            }
            pollfd p{xcb_get_file_descriptor(x_), POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        return std::nullopt;
    }

    xcb_window_t window_;
    xcb_connection_t* x_;
};

// The program as main() makes it, with its event log behind a relay of this program's own.
class Receiver
{
public:
    Receiver(const ConnectionSettings& eventLog, const QString& networkNamespace)
    {
        {
            // The event log's threads are made now and keep the namespace: the link's side.
            std::optional<test::InNamespace> inside;
            if (!networkNamespace.isEmpty())
                inside.emplace(networkNamespace);
            program.start({eventLog, folder.filePath(QStringLiteral("journal")), 0});
        }
        program.show();
        runUntil([this] {
            return program.alarmWindow()->isPastFirstPaint() &&
                   program.eventHistory()->history().isOpen();
        });
    }

    // COUNT alarms, each once the previous one is put away; the times to the window, of those
    // that `counts` still takes when they came up.
    std::vector<long long> alarms(
        int count, const std::function<bool()>& counts = [] { return true; })
    {
        std::vector<long long> times;
        std::atomic<bool> done{false};
        const auto window = static_cast<xcb_window_t>(program.alarmWindow()->winId());
        std::thread sender([&] {
            WindowWatch watch(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The first one warms up and is not counted.
            for (int i = 0; i <= count; ++i) {
                watch.drain();
                const Steady::time_point sent = Steady::now();
                program.alarmReceiver()->receive("Bench historico", "espera do historico");
                const auto shown = watch.visible(std::chrono::seconds(30));
                if (i > 0 && shown && counts())
                    times.push_back(micros(sent, *shown));
                QMetaObject::invokeMethod(program.alarmWindow(), &TMainForm::btFecharClick,
                                          Qt::QueuedConnection);
                watch.unmapped(std::chrono::seconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            done = true;
        });
        runUntil([&] { return done.load(); });
        sender.join();
        return times;
    }

    HistoryDataSet& history() { return program.eventHistory()->history(); }

    QTemporaryDir folder;
    Program program;
};

void print(const char* what, const std::vector<long long>& times, const QString& more = {})
{
    std::printf("%s n %zu window_p50_us %lld window_max_us %lld%s\n", what, times.size(),
                percentile(times, 0.5), percentile(times, 1.0), qPrintable(more));
    std::fflush(stdout);
}

// The scratch database as the program reaches it through `relay` at `host`, waiting on a silent
// server for as long as the measurement takes.
ConnectionSettings throughRelay(const test::ScratchDatabase& scratch, const QString& host)
{
    const ConnectionSettings account = scratch.settings();
    ConnectionSettings settings =
        ConnectionSettings::forServer(host, scratch.connectionString().section(QLatin1Char(':'), 1),
                                      account.userName, account.password);
    settings.wire.silenceTimeoutSeconds = 3600;
    return settings;
}

void waitBench(test::ServerRelay& relay, const ConnectionSettings& settings,
               const QString& networkNamespace, const char* wire, int count)
{
    Receiver receiver(settings, networkNamespace);
    print(qPrintable(QStringLiteral("wait %1 idle").arg(QLatin1String(wire))),
          receiver.alarms(count));
    relay.stall();
    receiver.program.historyWindow()->btnAtualizarClick();
    const std::vector<long long> stalled =
        receiver.alarms(count, [&] { return receiver.history().isQuerying(); });
    const bool waitedAllAlong = receiver.history().isQuerying();
    relay.resume();
    runUntil([&] { return !receiver.history().isQuerying(); });
    print(qPrintable(QStringLiteral("wait %1 stalled").arg(QLatin1String(wire))), stalled,
          QStringLiteral(" waited_all_along %1").arg(waitedAllAlong ? "yes" : "no"));
}

int waitBenches(int count)
{
    test::ScratchDatabase scratch;
    {
        test::ServerRelay relay(QStringLiteral("127.0.0.1"), 0);
        waitBench(relay, throughRelay(scratch, QStringLiteral("127.0.0.1:%1").arg(relay.port())),
                  {}, "local", count);
    }
    test::PanicButtonHost link;
    test::ServerRelay relay(link.receiverAddress(), 3050);
    waitBench(relay, throughRelay(scratch, link.receiverAddress()), link.networkNamespace(), "link",
              count);
    return 0;
}

int exportBench(int count, int rows)
{
    test::ScratchDatabase scratch;
    const QDateTime first = Clock::now().addDays(-6);
    scratch.execute({QStringLiteral("execute block as declare i integer = 0; begin "
                                    "while (i < %1) do begin "
                                    "insert into HISTORICO (DATA, LOCAL, MENSAGEM, COMENTARIO) "
                                    "values (dateadd(518400 * :i / %1 second to timestamp '%2'), "
                                    "'Sala ' || mod(:i, 40), 'Alarme de teste numero ' || :i, "
                                    "iif(mod(:i, 50) = 0, 'verificado', null)); "
                                    "i = i + 1; end end")
                         .arg(rows)
                         .arg(first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))});
    test::ServerRelay relay(QStringLiteral("127.0.0.1"), 0);
    Receiver receiver(throughRelay(scratch, QStringLiteral("127.0.0.1:%1").arg(relay.port())), {});
    print("export idle", receiver.alarms(count));

    auto* commands = receiver.program.historyWindow()->findChild<HistoryCommands*>();
    const QString path = receiver.folder.filePath(QStringLiteral("export.csv"));
    std::atomic<bool> exporting{true};
    bool exported = false;
    Steady::time_point started;
    Steady::time_point ended;
    QTimer::singleShot(0, [&] {
        started = Steady::now();
        exported = commands->exportTo(path);
        ended = Steady::now();
        exporting = false;
    });
    const std::vector<long long> running = receiver.alarms(count, [&] { return exporting.load(); });
    runUntil([&] { return !exporting.load(); });
    print("export running", running,
          QStringLiteral(" export_ms %1 exported %2")
              .arg(micros(started, ended) / 1000)
              .arg(exported ? "ok" : "failed"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    try {
        if (args.size() == 3 && args[1] == QLatin1String("wait"))
            return waitBenches(args[2].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("export"))
            return exportBench(args[2].toInt(), args[3].toInt());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-history-wait: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/HistoryWaitBench.cpp\n");
    return 2;
}
