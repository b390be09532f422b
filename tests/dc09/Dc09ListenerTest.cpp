#include "dc09/Dc09Listener.h"

#include "common/Error.h"
#include "dc09/FrameSocket.h"
#include "support/TextPrinting.h"
#include "support/Wait.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace vorlen;
using namespace vorlen::test;
using namespace std::chrono_literals;

namespace {

// A listener on loopback that answers every frame with "ACK:" and the frame, and remembers the
// frames and how they came in.
class Dc09Port : public testing::Test
{
protected:
    void SetUp() override { open(); }

    void open(Dc09Listener::Timeouts timeouts = Dc09Listener::Timeouts())
    {
        listener = std::make_unique<Dc09Listener>(
            [this](std::span<const Dc09Listener::Received> frames) {
                std::lock_guard lock(mutex);
                batches.push_back(frames.size());
                for (const Dc09Listener::Received& frame : frames) {
                    received << frame.frame.toByteArray();
                    frame.peer.send("ACK:" + frame.frame.toByteArray() + '\r');
                    fromAddresses << frame.peer.address();
                }
            },
            timeouts);
        listener->open(QStringLiteral("127.0.0.1"), 0);
    }

    quint16 port() const { return listener->localPort(); }

    QList<QByteArray> frames()
    {
        std::lock_guard lock(mutex);
        return received;
    }

    std::mutex mutex;
    QList<QByteArray> received;
    QStringList fromAddresses;
    std::vector<std::size_t> batches;
    std::unique_ptr<Dc09Listener> listener;
};

TEST_F(Dc09Port, CutsTcpFramesAtTheirCrAndAnswersOnTheirConnection)
{
    FrameSocket panel = FrameSocket::tcp(port());
    ASSERT_TRUE(panel.isOpen());
    panel.send("\nAAA\r\nBBB\r");
    EXPECT_EQ(panel.next(), "ACK:\nAAA\r");
    EXPECT_EQ(panel.next(), "ACK:\nBBB\r");
    EXPECT_EQ(frames(), (QList<QByteArray>{"\nAAA", "\nBBB"}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(fromAddresses.value(0), QStringLiteral("127.0.0.1"));
}

TEST_F(Dc09Port, AFrameThatComesInPiecesIsOneFrame)
{
    FrameSocket panel = FrameSocket::tcp(port());
    for (const char* piece : {"\nAB", "CD", "EF\r"}) {
        panel.send(piece);
        settle(50ms);
    }
    EXPECT_EQ(panel.next(), "ACK:\nABCDEF\r");
    EXPECT_EQ(frames(), QList<QByteArray>{"\nABCDEF"});
}

TEST_F(Dc09Port, AnswersEachOfManyFramesSentAtOnceInOrder)
{
    FrameSocket panel = FrameSocket::tcp(port());
    QByteArray burst;
    for (int i = 0; i < 300; ++i)
        burst += "\nF" + QByteArray::number(i) + '\r';
    panel.send(burst);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(panel.next(), "ACK:\nF" + QByteArray::number(i) + '\r') << i;
    std::lock_guard lock(mutex);
    for (const std::size_t batch : batches)
        EXPECT_LE(batch, Dc09Listener::maxFramesPerConnection);
}

TEST_F(Dc09Port, AnswersADatagramsFramesToItsSendersPort)
{
    FrameSocket panel = FrameSocket::udp(port());
    panel.send("\nAAA\r\nBBB\r\nCCC");
    QList<QByteArray> answers;
    for (int i = 0; i < 3; ++i)
        answers << panel.next().value_or("none");
    EXPECT_EQ(answers, (QList<QByteArray>{"ACK:\nAAA\r", "ACK:\nBBB\r", "ACK:\nCCC\r"}));
}

TEST_F(Dc09Port, TheLastFrameOfAConnectionMayGoWithoutItsCr)
{
    FrameSocket panel = FrameSocket::tcp(port());
    panel.send("\nLAST");
    panel.endSending();
    EXPECT_EQ(panel.next(), "ACK:\nLAST\r");
    EXPECT_TRUE(panel.closedByPeer());
}

TEST_F(Dc09Port, BlankLinesAreNoFrames)
{
    FrameSocket panel = FrameSocket::tcp(port());
    panel.send("\r\n\r\n \r\nX\r");
    EXPECT_EQ(panel.next(), "ACK:\nX\r");
    EXPECT_EQ(frames(), QList<QByteArray>{"\nX"});
}

TEST_F(Dc09Port, AFrameLongerThanAnyClosesItsConnection)
{
    FrameSocket panel = FrameSocket::tcp(port());
    panel.send(QByteArray(9000, 'x'));
    EXPECT_TRUE(panel.closedByPeer());
    EXPECT_TRUE(frames().isEmpty());
    // Others are served as ever.
    FrameSocket other = FrameSocket::tcp(port());
    other.send("\nOK\r");
    EXPECT_EQ(other.next(), "ACK:\nOK\r");
}

TEST_F(Dc09Port, OneAddressGetsNoMoreThanItsShareOfConnections)
{
    std::vector<FrameSocket> held;
    for (std::size_t i = 0; i < Dc09Listener::maxPerAddress; ++i) {
        held.push_back(FrameSocket::tcp(port()));
        held.back().send("\nH\r");
        ASSERT_TRUE(held.back().next()) << i;
    }
    FrameSocket beyond = FrameSocket::tcp(port());
    EXPECT_TRUE(beyond.closedByPeer());
    EXPECT_EQ(listener->connectionCount(), Dc09Listener::maxPerAddress);
    held.pop_back();
    ASSERT_TRUE(
        waitUntil([&] { return listener->connectionCount() < Dc09Listener::maxPerAddress; }));
    FrameSocket again = FrameSocket::tcp(port());
    again.send("\nAGAIN\r");
    EXPECT_EQ(again.next(), "ACK:\nAGAIN\r");
}

TEST_F(Dc09Port, ASecondListenerOnThePortFailsToOpen)
{
    Dc09Listener second([](std::span<const Dc09Listener::Received>) {});
    try {
        second.open(QStringLiteral("127.0.0.1"), port());
        ADD_FAILURE() << "a second listener opened";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), CouldNotBindMessage());
        EXPECT_TRUE(error.details().contains(QString::number(port())));
    }
    EXPECT_FALSE(second.isListening());
}

TEST_F(Dc09Port, ClosingEndsItsConnections)
{
    FrameSocket panel = FrameSocket::tcp(port());
    panel.send("\nA\r");
    ASSERT_TRUE(panel.next());
    listener->close();
    EXPECT_TRUE(panel.closedByPeer());
}

class Dc09PortTimeouts : public Dc09Port
{
protected:
    void SetUp() override { open({300ms, 300ms}); }
};

TEST_F(Dc09PortTimeouts, ASilentConnectionIsClosed)
{
    FrameSocket panel = FrameSocket::tcp(port());
    panel.send("\nA\r");
    ASSERT_TRUE(panel.next());
    EXPECT_TRUE(panel.closedByPeer(3s));
    EXPECT_TRUE(waitUntil([&] { return listener->connectionCount() == 0; }));
}

// A sender that trickles a frame never finishes it: being heard does not keep it open.
TEST_F(Dc09PortTimeouts, AFrameLeftUnfinishedClosesItsConnection)
{
    FrameSocket panel = FrameSocket::tcp(port());
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        panel.send("x");
        closed = panel.closedByPeer(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(frames().isEmpty());
}

} // namespace
