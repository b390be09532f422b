// A flood of hostile datagrams from a panic button host, at full speed, into the real listener,
// alarm window and event log. Nothing that was acknowledged may be lost: every ACK is an alarm
// shown and a row logged. Only what the system's receive queue dropped before the listener read
// it is missing, and that is counted.
#include "ListedAlarms.h"
#include "desk/Main.h"
#include "entry/Program.h"
#include "eventlog/DB.h"
#include "support/HostileFlood.h"
#include "support/PanicButtonHost.h"
#include "support/ScratchDatabase.h"
#include "support/Wait.h"
#include "ui_Main.h"

#include <QFile>
#include <QTreeWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

// Resident memory of this process, in KiB.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Datagrams that the kernel dropped on this host's UDP sockets bound to port 4000 (the receive
// queue was full), from /proc/net/udp.
qint64 droppedOnPort4000()
{
    QFile udp(QStringLiteral("/proc/self/net/udp"));
    if (!udp.open(QIODevice::ReadOnly))
        return -1;
    qint64 drops = 0;
    for (const QByteArray& line : udp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 12 && fields[1].endsWith(":0FA0"))
            drops += fields.last().toLongLong();
    }
    return drops;
}

TEST(Flood, EveryAcknowledgedAlarmIsShownAndLogged)
{
    constexpr int total = 100000;
    const std::vector<FloodDatagram> datagrams = hostileDatagrams(total);
    qint64 alarmsSent = 0;
    for (const FloodDatagram& d : datagrams)
        alarmsSent += d.alarm;

    ScratchDatabase scratch;
    // The program's own object graph, listening on port 4000 with a journal in memory: the first
    // paint hides the window and lets alarms in.
    Program program;
    program.start({scratch.settings(), QString(), datagram::port});
    TMainForm& form = *program.alarmWindow();
    program.show();
    ASSERT_TRUE(waitUntil([&] { return form.isPastFirstPaint() && !form.isVisible(); }));
    PanicButtonHost host;
    const int button = host.bind(datagram::port);
    const int bigBuffer = 8 << 20;
    setsockopt(button, SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof bigBuffer);

    const qint64 dropsBefore = droppedOnPort4000();
    const qint64 rssBefore = residentKiB();

    std::atomic<qint64> acks{0};
    std::atomic<bool> sending{true};
    std::atomic<bool> counting{true};
    std::thread ackCounter([&] {
        while (counting) {
            if (const auto reply = host.receive(button, 200ms); reply && *reply == "ACK")
                ++acks;
        }
    });
    std::thread sender([&] {
        for (const FloodDatagram& d : datagrams)
            host.send(button, d.bytes);
        sending = false;
    });

    // The operator puts the window away now and then while the flood goes on.
    int closes = 0;
    while (sending) {
        settle(200ms);
        if (form.isVisible()) {
            form.btFecharClick();
            ++closes;
        }
    }
    sender.join();
    // Everything in the queue is handled; then the last ACKs arrive.
    // An alarm shown is a row in the window's list, or counted in its first row once the list
    // holds only the newest.
    const auto shownSoFar = [&] {
        return alarmsListed(*form.form()->listaAtivos);
    };
    ASSERT_TRUE(waitUntil([&] { return shownSoFar() == acks.load(); }, 120s))
        << shownSoFar() << " shown, " << acks << " acknowledged";
    settle(2s);
    counting = false;
    ackCounter.join();

    const qint64 shown = shownSoFar();
    EXPECT_TRUE(waitUntil([&] { return program.eventLog()->waitingEntries() == 0; }, 120s));
    const qint64 logged = scratch.rowCount() - 1; // less the start entry
    const qint64 dropped = droppedOnPort4000() - dropsBefore;
    const qint64 rssAfter = residentKiB();
    std::printf("flood: %d datagrams, %lld alarm datagrams, %lld acknowledged, %lld shown, "
                "%lld logged, %lld dropped by the receive queue, %d closes, RSS %lld -> %lld KiB\n",
                total, static_cast<long long>(alarmsSent), static_cast<long long>(acks.load()),
                static_cast<long long>(shown), static_cast<long long>(logged),
                static_cast<long long>(dropped), closes, static_cast<long long>(rssBefore),
                static_cast<long long>(rssAfter));

    EXPECT_EQ(shown, acks.load());
    EXPECT_EQ(logged, acks.load());
    EXPECT_GT(acks.load(), 0);
    // What was not acknowledged never reached the listener: the queue dropped it.
    EXPECT_LE(alarmsSent - acks.load(), dropped);
}

} // namespace
