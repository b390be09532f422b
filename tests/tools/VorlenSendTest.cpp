// vorlen-send as an installer uses it, against a receiver that answers as a wildcard-bound Vorlen
// does: from whichever of its addresses the route back to the sender picks.
#include <QProcess>
#include <QString>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QString vorlenSend()
{
    return qEnvironmentVariable("VORLEN_SEND_UNDER_TEST", QStringLiteral(VORLEN_SEND));
}

int shell(const QString& command)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Two network namespaces joined by one veth pair, the receiver's side with a primary and a
// secondary address on the same subnet. Nothing of it is visible on this host, so port 4000
// is free on both sides whatever runs here.
class ReceiverLink
{
public:
    static constexpr auto primary = "10.232.0.1";
    static constexpr auto secondary = "10.232.0.3";
    static constexpr auto broadcast = "10.232.0.255";
    static constexpr auto sender = "10.232.0.2";

    ReceiverLink()
        : receiver_(QStringLiteral("vorlen-send-%1-r").arg(::getpid())),
          sender_(QStringLiteral("vorlen-send-%1-s").arg(::getpid()))
    {
        remove();
        const QString setup =
            QStringLiteral("set -e; ip netns add %1; ip netns add %2; "
                           "ip -n %1 link add v0 type veth peer name v0 netns %2; "
                           "ip -n %1 addr add %3/24 broadcast + dev v0; "
                           "ip -n %1 addr add %4/24 broadcast + dev v0; "
                           "ip -n %2 addr add %5/24 broadcast + dev v0; "
                           "for ns in %1 %2; do ip -n $ns link set v0 up; "
                           "ip -n $ns link set lo up; done")
                .arg(receiver_, sender_, QLatin1String(primary), QLatin1String(secondary),
                     QLatin1String(sender));
        if (shell(setup) != 0) {
            remove();
            throw std::runtime_error("could not create the test's network namespaces");
        }
    }

    ~ReceiverLink() { remove(); }

    ReceiverLink(const ReceiverLink&) = delete;
    ReceiverLink& operator=(const ReceiverLink&) = delete;

    // A UDP socket of the receiver's namespace on the wildcard address, port 4000.
    int bindReceiver() const
    {
        int fd = -1;
        // Only this thread enters the namespace; the test's own threads stay on the host.
        std::thread([&] {
            const int nsFd =
                ::open(("/run/netns/" + receiver_.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0)
                return;
            const bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
            ::close(nsFd);
            if (!entered)
                return;
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(4000);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd);
                fd = -1;
            }
        }).join();
        if (fd < 0)
            throw std::runtime_error("cannot bind port 4000 in the receiver's namespace");
        return fd;
    }

    struct Result
    {
        int exitCode = -1;
        QString output;
        QString errors;
    };

    Result send(const QString& target) const
    {
        QProcess process;
        process.start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), sender_, vorlenSend(),
                       target, QStringLiteral("Sala 3"), QStringLiteral("Socorro")});
        process.waitForFinished(20000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

private:
    void remove() const
    {
        shell(QStringLiteral("ip netns del %1 2>/dev/null; ip netns del %2 2>/dev/null")
                  .arg(receiver_, sender_));
    }

    QString receiver_;
    QString sender_;
};

// Answers the first datagram on `socket` with `reply`, sent from the same socket to the sender's
// port 4000, as Vorlen's listener does.
std::thread answerOnce(int socket, QByteArray reply)
{
    return std::thread([socket, reply] {
        pollfd pfd{socket, POLLIN, 0};
        if (::poll(&pfd, 1, 10000) <= 0)
            return;
        char buffer[8192];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                       &length) < 0)
            return;
        from.sin_port = htons(4000);
        ::sendto(socket, reply.constData(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 sizeof from);
    });
}

struct SendCase
{
    const char* name;
    const char* target;
    QByteArray reply;
    int exitCode;
    QString output; // the start of standard output
};

void PrintTo(const SendCase& c, std::ostream* os)
{
    *os << c.name;
}

class VorlenSend : public testing::TestWithParam<SendCase>
{};

TEST_P(VorlenSend, AcceptsTheAckFromAnyAddressOfTheReceiverAndSaysWhichAnswered)
{
    const SendCase& c = GetParam();
    ReceiverLink link;
    const int socket = link.bindReceiver();
    std::thread receiver = answerOnce(socket, c.reply);
    const ReceiverLink::Result result = link.send(QLatin1String(c.target));
    receiver.join();
    ::close(socket);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors.toStdString();
    EXPECT_TRUE(result.output.startsWith(c.output))
        << "standard output: " << result.output.toStdString();
}

// A wildcard-bound receiver answers from its primary address whichever address it was sent to.
INSTANTIATE_TEST_SUITE_P(
    Targets, VorlenSend,
    testing::Values(SendCase{"PrimaryAddress", ReceiverLink::primary, "ACK", 0,
                             QStringLiteral("ACK from 10.232.0.1 in ")},
                    SendCase{"SecondaryAddress", ReceiverLink::secondary, "ACK", 0,
                             QStringLiteral("ACK from 10.232.0.1 in ")},
                    SendCase{"Broadcast", ReceiverLink::broadcast, "ACK", 0,
                             QStringLiteral("ACK from 10.232.0.1 in ")},
                    // Anything but the three bytes is no acknowledgement.
                    SendCase{"NoAck", ReceiverLink::primary, "ACK\n", 1, QString()}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

} // namespace
