// The two ways an installer sends a test alarm, vorlen-send and scripts/send-test-alarm.sh,
// against receivers in network namespaces of the test's own that answer as Vorlen's listener
// does: from its socket on port 4000, to the sender's port 4000.
#include "support/CaseTable.h"
#include "support/PanicButtonHost.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorlen::test;

namespace {

QString vorlenSend()
{
    return qEnvironmentVariable("VORLEN_SEND_UNDER_TEST", QStringLiteral(VORLEN_SEND));
}

struct Outcome
{
    int exitCode = -1;
    QString output;
    QString errors;
};

Outcome runInNamespace(const QString& networkNamespace, const QStringList& command)
{
    QProcess process;
    process.start(QStringLiteral("ip"),
                  QStringList{QStringLiteral("netns"), QStringLiteral("exec"), networkNamespace} +
                      command);
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// Network namespaces named after this process, set up by `setup` (a shell command in which %1,
// %2, ... stand for the names) and removed again at the end.
class Namespaces
{
public:
    Namespaces(const QStringList& roles, const QString& setup)
    {
        for (const QString& role : roles)
            names_ << QStringLiteral("vorlen-send-%1-%2").arg(::getpid()).arg(role);
        remove();
        QString command = QStringLiteral("set -e; ") + setup;
        for (int i = 0; i < names_.size(); ++i)
            command.replace(QStringLiteral("%%1").arg(i + 1), names_[i]);
        if (shell(command) != 0) {
            remove();
            throw std::runtime_error("could not create the test's network namespaces");
        }
    }

    ~Namespaces() { remove(); }

    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    const QString& operator[](int i) const { return names_[i]; }

private:
    void remove() const
    {
        for (const QString& name : names_)
            shell(QStringLiteral("ip netns del %1 2>/dev/null").arg(name));
    }

    QStringList names_;
};

// Answers the first `count` datagrams on `socket` with `reply`, sent from the same socket to the
// sender's port 4000, as Vorlen's listener does, and keeps them; the receiving socket is closed at
// the end.
class Receiver
{
public:
    Receiver(int socket, QByteArray reply, int count = 1)
        : socket_(socket), thread_([this, socket, reply, count] {
              for (int i = 0; i < count; ++i) {
                  pollfd pfd{socket, POLLIN, 0};
                  if (::poll(&pfd, 1, 10000) <= 0)
                      return;
                  char buffer[8192];
                  sockaddr_in from{};
                  socklen_t length = sizeof from;
                  const ssize_t n = ::recvfrom(socket, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                  if (n < 0)
                      return;
                  received_.push_back(QByteArray(buffer, n));
                  from.sin_port = htons(4000);
                  ::sendto(socket, reply.constData(), reply.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), sizeof from);
              }
          })
    {}

    ~Receiver()
    {
        if (thread_.joinable())
            thread_.join();
        ::close(socket_);
    }

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // What came, once the receiver has had all it waited for.
    const std::vector<QByteArray>& received()
    {
        thread_.join();
        return received_;
    }

private:
    int socket_;
    std::vector<QByteArray> received_;
    std::thread thread_;
};

// ---- vorlen-send --------------------------------------------------------------------------------

struct SendCase
{
    const char* name;
    const char* target;
    QByteArray reply;
    int exitCode;
    QString output; // the start of standard output
};

NAMED_CASE_TABLE(VorlenSend, SendCase);

// The receiver's namespace (first) has a primary and a secondary address on the link to the
// sender's (second).
TEST_P(VorlenSend, AcceptsTheAckFromAnyAddressOfTheReceiverAndSaysWhichAnswered)
{
    const SendCase& c = GetParam();
    const Namespaces ns({QStringLiteral("r"), QStringLiteral("s")},
                        QStringLiteral("ip netns add %1; ip netns add %2; "
                                       "ip -n %1 link add v0 type veth peer name v0 netns %2; "
                                       "ip -n %1 addr add 10.232.0.1/24 broadcast + dev v0; "
                                       "ip -n %1 addr add 10.232.0.3/24 broadcast + dev v0; "
                                       "ip -n %2 addr add 10.232.0.2/24 broadcast + dev v0; "
                                       "for n in %1 %2; do ip -n $n link set v0 up; "
                                       "ip -n $n link set lo up; done"));
    std::optional<Outcome> outcome;
    {
        const Receiver receiver(bindInNamespace(ns[0], QStringLiteral("0.0.0.0"), 4000), c.reply);
        outcome = runInNamespace(ns[1], {vorlenSend(), QLatin1String(c.target),
                                         QStringLiteral("Sala 3"), QStringLiteral("Socorro")});
    }
    EXPECT_EQ(outcome->exitCode, c.exitCode) << outcome->errors.toStdString();
    EXPECT_TRUE(outcome->output.startsWith(c.output))
        << "standard output: " << outcome->output.toStdString();
}

// A receiver bound to all its addresses answers from its primary address whichever address it
// was sent to.
INSTANTIATE_TEST_SUITE_P(Targets, VorlenSend,
                         testing::Values(SendCase{"PrimaryAddress", "10.232.0.1", "ACK", 0,
                                                  QStringLiteral("ACK from 10.232.0.1 in ")},
                                         SendCase{"SecondaryAddress", "10.232.0.3", "ACK", 0,
                                                  QStringLiteral("ACK from 10.232.0.1 in ")},
                                         SendCase{"Broadcast", "10.232.0.255", "ACK", 0,
                                                  QStringLiteral("ACK from 10.232.0.1 in ")},
                                         // Anything but the three bytes is no acknowledgement.
                                         SendCase{"NoAck", "10.232.0.1", "ACK\n", 1, QString()}),
                         vorlen::test::caseName);

// A simulated button: heartbeats at its interval, the location in its field and the interval
// after it, each waiting for its ACK.
TEST(VorlenSendAlive, SendsHeartbeatsAtTheInterval)
{
    const Namespaces ns({QStringLiteral("r"), QStringLiteral("s")},
                        QStringLiteral("ip netns add %1; ip netns add %2; "
                                       "ip -n %1 link add v0 type veth peer name v0 netns %2; "
                                       "ip -n %1 addr add 10.232.0.1/24 dev v0; "
                                       "ip -n %2 addr add 10.232.0.2/24 dev v0; "
                                       "for n in %1 %2; do ip -n $n link set v0 up; "
                                       "ip -n $n link set lo up; done"));
    Receiver receiver(bindInNamespace(ns[0], QStringLiteral("0.0.0.0"), 4000), "ACK", 2);
    const Outcome outcome = runInNamespace(ns[1], {vorlenSend(), "--alive", "1", "--count", "2",
                                                   "10.232.0.1", QStringLiteral("Sala 3")});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors.toStdString();
    EXPECT_EQ(outcome.output.count(QStringLiteral("ACK from 10.232.0.1 in ")), 2);
    const QByteArray heartbeat = "ALIVE" + QByteArray("Sala 3").leftJustified(32, ' ') + "1";
    EXPECT_EQ(receiver.received(), (std::vector<QByteArray>{heartbeat, heartbeat}));
}

// ---- scripts/send-test-alarm.sh ----------------------------------------------------------------

struct ScriptCase
{
    const char* name;
    const char* bound; // where the receiver listens; nullptr: nothing listens on port 4000
    int exitCode;
    QString output;
};

NAMED_CASE_TABLE(SendTestAlarm, ScriptCase);

// The script runs in a namespace that stands for the operator's machine; its address 10.233.0.5
// is what the host name would resolve to.
TEST_P(SendTestAlarm, ReachesTheAddressTheReceiverListensOn)
{
    const ScriptCase& c = GetParam();
    const Namespaces ns({QStringLiteral("h")},
                        QStringLiteral("ip netns add %1; ip -n %1 link set lo up; "
                                       "ip -n %1 addr add 10.233.0.5/32 dev lo"));
    std::optional<Receiver> receiver;
    if (c.bound)
        receiver.emplace(bindInNamespace(ns[0], QLatin1String(c.bound), 4000), "ACK");
    const Outcome outcome =
        runInNamespace(ns[0], {QStringLiteral("env"), QStringLiteral("VORLEN_SEND=") + vorlenSend(),
                               QStringLiteral(VORLEN_SEND_TEST_ALARM), QStringLiteral("Sala 3")});
    receiver.reset();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errors.toStdString();
    EXPECT_TRUE(outcome.output.contains(c.output))
        << "standard output: " << outcome.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Receivers, SendTestAlarm,
                         testing::Values(ScriptCase{"OnTheHostsAddress", "10.233.0.5", 0,
                                                    QStringLiteral("ACK from 10.233.0.5 in ")},
                                         ScriptCase{"OnAllAddresses", "0.0.0.0", 0,
                                                    QStringLiteral("ACK from 10.231.254.1 in ")},
                                         ScriptCase{"NowhereYet", nullptr, 1, QString()}),
                         vorlen::test::caseName);

} // namespace
