#include "alarm/AlarmReceiver.h"
#include "alarm/UdpServer.h"
#include "common/Error.h"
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

// The receiver with a presenter that records what reaches the UI thread; a panic button on its
// own address sends from port 4000.
class Listener : public testing::Test
{
protected:
    void SetUp() override
    {
        receiver->open(datagram::port);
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
    std::unique_ptr<AlarmReceiver> receiver =
        std::make_unique<AlarmReceiver>(&context, [this](const Alarm& alarm) {
            shown.append(alarm);
            if (onShow)
                onShow(alarm);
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

TEST_F(Listener, HandsOverBackToBackAlarmsInOrderOneAtATime)
{
    receiver->startHandOvers();
    bool secondAckedWhileFirstShown = false;
    onShow = [&](const Alarm& alarm) {
        if (alarm.Mensagem == "one")
            // The listener must not read the second datagram before this returns.
            secondAckedWhileFirstShown = host.receive(button, 500ms).has_value();
    };
    host.send(button, "PANIC" + QByteArray(32, ' ') + "one");
    host.send(button, "PANIC" + QByteArray(32, ' ') + "two");
    EXPECT_EQ(host.receive(button, 5s), ack);
    ASSERT_TRUE(shownCount(2));
    EXPECT_FALSE(secondAckedWhileFirstShown);
    EXPECT_EQ(host.receive(button, 5s), ack);
    EXPECT_EQ(shown[0].Mensagem, "one");
    EXPECT_EQ(shown[1].Mensagem, "two");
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

TEST_F(Listener, ClosingGivesUpAPendingHandOverAndDoesNotWaitForIt)
{
    host.send(button, "PANIC");
    EXPECT_EQ(host.receive(button, 5s), ack);
    // The listener now waits in a hand-over that the loop will never carry out.
    receiver.reset();
    settle(200ms);
    EXPECT_TRUE(shown.isEmpty());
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
    UdpServer second([](QByteArrayView, const SocketBinding&) {});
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
