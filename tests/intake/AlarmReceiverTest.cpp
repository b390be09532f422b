#include "intake/AlarmReceiver.h"

#include "common/Error.h"
#include "intake/UdpServer.h"
#include "journal/Journal.h"
#include "support/PanicButtonHost.h"
#include "support/Wait.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

const QByteArray ack = "ACK";

// Opens the receiver on port 4000; when it cannot, the failure names whoever holds the port.
void openOrSayWhoHoldsThePort(AlarmReceiver& receiver)
{
    try {
        receiver.open(datagram::port);
    } catch (const Error&) {
        ADD_FAILURE() << "port 4000 cannot be bound; its holders follow";
        shell(QStringLiteral("ss -Hlunp 'sport = :4000' >&2"));
        throw;
    }
}

// The receiver with a presenter that records what reaches the UI thread; a panic button on its
// own address sends from port 4000.
class Listener : public testing::Test
{
protected:
    void SetUp() override
    {
        openOrSayWhoHoldsThePort(*receiver);
        button = bindButton(datagram::port);
    }

    int bindButton(quint16 port) { return host.bind(port); }

    // Nothing more arrives on the socket for a while.
    bool silent(int socket) { return !host.receive(socket, 400ms).has_value(); }

    bool shownCount(qsizetype n)
    {
        return waitUntil([&] { return shown.size() == n; });
    }

    QObject context;
    QList<Alarm> shown;
    std::function<void(const Alarm&)> onShow;
    Journal journal;
    std::vector<std::size_t> batches;
    std::unique_ptr<AlarmReceiver> receiver = std::make_unique<AlarmReceiver>(
        journal, &context, [this](const std::vector<ReceivedAlarm>& alarms) {
            batches.push_back(alarms.size());
            for (const ReceivedAlarm& received : alarms) {
                shown.append(received.alarm);
                if (onShow)
                    onShow(received.alarm);
            }
        });
    PanicButtonHost host;
    int button = -1;
};

TEST_F(Listener, AnswersTheTagAloneWithExactlyAckAndHandsOverEmptyTexts)
{
    receiver->startHandOvers();
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    ASSERT_TRUE(shownCount(1));
    EXPECT_EQ(shown[0], (Alarm{"", ""}));
}

TEST_F(Listener, AnswersOnPort4000WhateverTheSourcePort)
{
    receiver->startHandOvers();
    const int port5555 = bindButton(5555);
    host.send(port5555, "PANIC" + QByteArray(32, ' ') + "from 5555");
    EXPECT_EQ(host.receive(button, 5s), ack);
    EXPECT_TRUE(silent(port5555));
    ASSERT_TRUE(shownCount(1));
    EXPECT_EQ(shown[0].Mensagem, "from 5555");
}

TEST_F(Listener, RejectedPayloadsGetNoReplyAndChangeNothing)
{
    receiver->startHandOvers();
    for (const QByteArray& payload :
         {QByteArray(), QByteArray("PANI"), QByteArray("ACK"), QByteArray("panic"),
          QByteArray(" PANIC"), QByteArray("PaNIC!")})
        host.send(button, payload);
    EXPECT_TRUE(silent(button));
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    EXPECT_TRUE(silent(button));
    EXPECT_TRUE(shownCount(1));
}

TEST_F(Listener, DropsADatagramOverTheBufferWholeAndHandlesTheNext)
{
    receiver->startHandOvers();
    host.send(button, "PANIC" + QByteArray(8193 - 5, 'x'));
    EXPECT_TRUE(silent(button));
    host.send(button, "PANIC" + QByteArray(32, 'L') + QByteArray(8155, 'M'));
    EXPECT_EQ(host.receive(button, 5s), ack);
    ASSERT_TRUE(shownCount(1));
    EXPECT_EQ(shown[0].Mensagem.size(), 8155);
}

// The listener never waits for the window: while the UI thread is still busy with one alarm, the
// next is acknowledged, and it is shown right after, in order.
TEST_F(Listener, KeepsAcknowledgingWhileTheWindowIsBusyAndShowsInOrder)
{
    receiver->startHandOvers();
    bool secondAckedWhileFirstShown = false;
    onShow = [&](const Alarm& alarm) {
        if (alarm.Mensagem == "one") {
            host.send(button, "PANIC" + QByteArray(32, ' ') + "two");
            secondAckedWhileFirstShown = host.receive(button, 5s) == ack;
        }
    };
    host.send(button, "PANIC" + QByteArray(32, ' ') + "one");
    EXPECT_EQ(host.receive(button, 5s), ack);
    ASSERT_TRUE(shownCount(2));
    EXPECT_TRUE(secondAckedWhileFirstShown);
    EXPECT_EQ(shown[0].Mensagem, "one");
    EXPECT_EQ(shown[1].Mensagem, "two");
    EXPECT_TRUE(journal.unshownAlarms().empty());
}

// Alarms that pile up while the UI thread is away are taken in one step, oldest first.
TEST_F(Listener, AlarmsWaitingTogetherAreShownAsOneBatchInOrder)
{
    for (int i = 0; i < 50; ++i) {
        host.send(button, "PANIC" + QByteArray(32, ' ') + QByteArray::number(i));
        ASSERT_EQ(host.receive(button, 5s), ack) << i;
    }
    receiver->startHandOvers();
    ASSERT_TRUE(shownCount(50));
    EXPECT_EQ(batches, std::vector<std::size_t>{50});
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(shown[i].Mensagem, QString::number(i));
}

TEST_F(Listener, SameDatagramTwiceIsAcknowledgedTwice)
{
    receiver->startHandOvers();
    const QByteArray datagram = "PANIC" + QByteArray(32, ' ') + "again";
    host.send(button, datagram);
    host.send(button, datagram);
    EXPECT_EQ(host.receive(button, 5s), ack);
    ASSERT_TRUE(shownCount(2));
    EXPECT_EQ(host.receive(button, 5s), ack);
    EXPECT_EQ(shown[0], shown[1]);
}

TEST_F(Listener, AlarmBeforeTheLoopRunsIsAcknowledgedAtOnceAndShownOnceOpen)
{
    host.send(button, "PANIC" + QByteArray(32, ' ') + "early");
    EXPECT_EQ(host.receive(button, 5s), ack);
    settle(300ms);
    EXPECT_TRUE(shown.isEmpty());
    receiver->startHandOvers();
    ASSERT_TRUE(shownCount(1));
    EXPECT_EQ(shown[0].Mensagem, "early");
}

TEST_F(Listener, ClosingWaitsForNothingAndKeepsWhatWasNotShown)
{
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    // The loop will never show it: the end neither waits for it nor forgets it.
    receiver.reset();
    settle(200ms);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(journal.unshownAlarms().size(), 1u);
}

// Past the journal's bound an alarm gets no ACK (its sender tries again), and is counted; it is
// shown all the same, from memory.
TEST(ListenerBound, PastTheBoundAnAlarmGetsNoAckButIsStillShown)
{
    PanicButtonHost host;
    Journal journal({}, 3);
    QObject context;
    AlarmReceiver receiver(journal, &context, [](const std::vector<ReceivedAlarm>&) {});
    openOrSayWhoHoldsThePort(receiver);
    const int button = host.bind(datagram::port);
    int acks = 0;
    for (int i = 0; i < 5; ++i) {
        host.send(button, "PANIC" + QByteArray(32, ' ') + QByteArray::number(i));
        acks += host.receive(button, 1s) == ack;
    }
    EXPECT_EQ(acks, 3);
    EXPECT_EQ(journal.refusedCount(), 2u);
    ASSERT_EQ(journal.unshownAlarms().size(), 5u);
    EXPECT_EQ(journal.unshownAlarms().back().mensagem, QByteArray("4"));
    EXPECT_FALSE(journal.unshownAlarms().back().stored);
}

TEST_F(Listener, AfterCloseAlarmsAreAcknowledgedButNotShown)
{
    receiver->startHandOvers();
    receiver->endHandOvers();
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    settle(300ms);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Listener, SecondListenerOnThePortFailsWithTheBindMessage)
{
    UdpServer second([](std::span<const ReceivedDatagram>) {});
    try {
        second.open(datagram::port);
        FAIL() << "the second bind succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    EXPECT_FALSE(second.isListening());
    // The first one is undisturbed.
    receiver->startHandOvers();
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
}

TEST(LocalAddress, LoopbackHostNameBindsAllAddresses)
{
    // Where the host name maps to 127.x (as on this machine's /etc/hosts), the wildcard is used;
    // otherwise a real address of the host.
    const QString address = UdpServer::resolveLocalAddress();
    EXPECT_FALSE(address.startsWith(QLatin1String("127.")));
}

} // namespace
