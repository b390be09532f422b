// The supervision with the real listener on this host's port 4000 and buttons on addresses of
// their own, in network namespaces that the test makes. The clock is the test's: minutes pass in
// no time.
#include "common/Error.h"
#include "intake/AlarmReceiver.h"
#include "journal/Journal.h"
#include "supervision/Supervision.h"
#include "support/PanicButtonHost.h"
#include "support/SettableClock.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::PanicButtonHost;
using test::SettableClock;
using test::waitUntil;

const QDateTime morning(QDate(2026, 3, 14), QTime(7, 0));

QByteArray heartbeat(const QString& location, quint32 interval = 60)
{
    return MakeHeartbeatDatagram(location.toLatin1(), interval);
}

// The receiver as the program wires it: its listener tells the supervision of every button heard,
// the supervision keeps them beside the journal and logs the losses and returns.
class Receiver
{
public:
    Receiver(const QString& folder, QStringList& logged)
        : supervision({}, ButtonStore(ButtonStore::besideJournal(folder + "/journal")),
                      [&logged](const QString& local, const QString& mensagem) {
                          logged << local + ": " + mensagem;
                      })
    {
        receiver.setHearing([this](const ButtonHeard& heard) { supervision.heard(heard); });
        try {
            receiver.open(datagram::port);
        } catch (const Error&) {
            ADD_FAILURE() << "port 4000 cannot be bound; its holders follow";
            test::shell(QStringLiteral("ss -Hlunp 'sport = :4000' >&2"));
            throw;
        }
    }

    QObject context;
    Journal journal;
    Supervision supervision;
    AlarmReceiver receiver{journal, &context, [](const std::vector<ReceivedAlarm>&) {
                           }};
};

class ButtonsOnTheNetwork : public testing::Test
{
protected:
    // Sends a heartbeat and expects its ACK.
    void beat(PanicButtonHost& from, int socket, const QString& location)
    {
        from.send(socket, heartbeat(location));
        EXPECT_EQ(from.receive(socket, 5s), QByteArray("ACK")) << location.toStdString();
    }

    bool known(const QString& location, const QString& address)
    {
        return waitUntil([&] {
            for (const KnownButton& button : receiver->supervision.buttons())
                if (button.location == location && button.address == address)
                    return true;
            return false;
        });
    }

    // Two intervals of 60 s and the grace of 30 s, and a second more.
    void letALossLapse()
    {
        clock.advance(151);
        receiver->supervision.check();
    }

    QTemporaryDir folder;
    SettableClock clock{morning};
    QStringList logged;
    std::unique_ptr<Receiver> receiver = std::make_unique<Receiver>(folder.path(), logged);
    PanicButtonHost host;
    int button = host.bind(datagram::port);
};

TEST_F(ButtonsOnTheNetwork, AButtonThatStopsIsLostOnceAndComesBackOnce)
{
    beat(host, button, "Sala 12");
    ASSERT_TRUE(known("Sala 12", host.buttonAddress()));
    clock.advance(60);
    beat(host, button, "Sala 12");
    letALossLapse();
    EXPECT_EQ(logged, QStringList{"Sala 12: Botão sem sinal"});
    letALossLapse();
    EXPECT_EQ(logged.size(), 1);

    clock.advance(600);
    beat(host, button, "Sala 12");
    EXPECT_TRUE(waitUntil([&] { return logged.size() == 2; }));
    EXPECT_EQ(logged.back(), "Sala 12: Botão de volta");
    EXPECT_TRUE(receiver->supervision.lostButtons().empty());
}

// An alarm is heard like a heartbeat: a button that only sent an alarm meanwhile is not lost.
TEST_F(ButtonsOnTheNetwork, AnAlarmCountsAsHeard)
{
    beat(host, button, "Sala 12");
    ASSERT_TRUE(known("Sala 12", host.buttonAddress()));
    clock.advance(120);
    host.send(button, MakeAlarmDatagram("Sala 12", "Socorro"));
    EXPECT_EQ(host.receive(button, 5s), QByteArray("ACK"));
    clock.advance(60);
    receiver->supervision.check();
    EXPECT_EQ(logged, QStringList());
}

TEST_F(ButtonsOnTheNetwork, AButtonThatChangesItsAddressIsTheSameButton)
{
    beat(host, button, "Sala 12");
    ASSERT_TRUE(known("Sala 12", host.buttonAddress()));
    PanicButtonHost moved;
    const int there = moved.bind(datagram::port);
    clock.advance(60);
    beat(moved, there, "Sala 12");
    ASSERT_TRUE(known("Sala 12", moved.buttonAddress()));
    EXPECT_EQ(receiver->supervision.buttons().size(), 1u);
    clock.advance(60);
    beat(moved, there, "Sala 12");
    clock.advance(100);
    receiver->supervision.check();
    EXPECT_EQ(logged, QStringList());
    // The new address is what the desk keeps.
    EXPECT_EQ(ButtonStore(folder.filePath("buttons")).load().front().address,
              moved.buttonAddress());
}

// The receiver restarts while a button is lost: the loss is neither forgotten nor logged again,
// and the return is logged once.
TEST_F(ButtonsOnTheNetwork, ARestartWhileAButtonIsLost)
{
    beat(host, button, "Sala 12");
    ASSERT_TRUE(known("Sala 12", host.buttonAddress()));
    letALossLapse();
    ASSERT_EQ(logged, QStringList{"Sala 12: Botão sem sinal"});

    receiver.reset();
    clock.advance(3600);
    receiver = std::make_unique<Receiver>(folder.path(), logged);
    letALossLapse();
    EXPECT_EQ(logged.size(), 1);
    ASSERT_EQ(receiver->supervision.lostButtons().size(), 1u);

    beat(host, button, "Sala 12");
    EXPECT_TRUE(waitUntil([&] { return logged.size() == 2; }));
    EXPECT_EQ(logged.back(), "Sala 12: Botão de volta");
}

// 10,000 buttons, a hundred on each of a hundred addresses of one namespace, all at once: each is
// answered and known, kept on disk, and each is lost once when all stop.
TEST_F(ButtonsOnTheNetwork, TenThousandButtonsAtOnce)
{
    const QStringList addresses = host.addAddresses(100);
    std::vector<int> sockets;
    for (const QString& address : addresses)
        sockets.push_back(host.bindAt(address, datagram::port));
    constexpr int perAddress = 100;
    // A thousand at a time, as fast as they go, so that the sockets' queues hold the answers.
    constexpr int roundsAtOnce = 10;
    int acks = 0;
    for (int first = 0; first < perAddress; first += roundsAtOnce) {
        for (int round = first; round < first + roundsAtOnce; ++round)
            for (std::size_t a = 0; a < sockets.size(); ++a)
                host.send(sockets[a], heartbeat(QStringLiteral("Botão %1-%2").arg(a).arg(round)));
        for (const int socket : sockets)
            for (int answer = 0; answer < roundsAtOnce; ++answer)
                if (host.receive(socket, 5s) == QByteArray("ACK"))
                    ++acks;
    }
    EXPECT_EQ(acks, 10000);
    ASSERT_TRUE(waitUntil([&] { return receiver->supervision.buttons().size() == 10000u; }, 30s));
    EXPECT_TRUE(waitUntil(
        [&] { return ButtonStore(folder.filePath("buttons")).load().size() == 10000u; }, 30s));

    letALossLapse();
    EXPECT_EQ(logged.size(), 10000);
    EXPECT_EQ(receiver->supervision.lostButtons().size(), 10000u);
}

} // namespace
} // namespace vorlen
