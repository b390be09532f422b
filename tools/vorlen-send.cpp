// vorlen-send HOST LOCATION MESSAGE: sends one alarm datagram to a Vorlen receiver and waits for
// its acknowledgement, as a panic button would. For installers checking a receiver, and for tests.

#include "intake/AlarmDatagram.h"

#include <QString>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int waitForAckMs = 3000;

int fail(const char* format, const std::string& detail = {})
{
    std::fprintf(stderr, "vorlen-send: ");
    std::fprintf(stderr, format, detail.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

// Command-line text (the locale's encoding) as ISO 8859-1 bytes, the encoding of the datagram.
bool toLatin1(const char* argument, QByteArray& bytes)
{
    const QString text = QString::fromLocal8Bit(argument);
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    bytes = text.toLatin1();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vorlen-send HOST LOCATION MESSAGE\n"
                             "Sends one alarm to the Vorlen receiver on HOST (UDP port 4000) and\n"
                             "waits for its ACK on this host's port 4000.\n");
        return 2;
    }

    QByteArray location, message;
    if (!toLatin1(argv[2], location))
        return fail("the location has characters outside ISO 8859-1");
    if (!toLatin1(argv[3], message))
        return fail("the message has characters outside ISO 8859-1");
    if (location.size() > vorlen::datagram::localSize)
        return fail("the location has %s bytes; at most 32 fit", std::to_string(location.size()));
    const QByteArray datagram = vorlen::MakeAlarmDatagram(location, message);
    if (datagram.size() > vorlen::datagram::maxSize)
        return fail("the datagram would have %s bytes; at most 8192 are received",
                    std::to_string(datagram.size()));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(argv[1], nullptr, &hints, &found); rc != 0 || !found)
        return fail("unknown host: %s", std::string(argv[1]) + " (" + gai_strerror(rc) + ")");
    sockaddr_in receiver = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    receiver.sin_port = htons(vorlen::datagram::port);
    ::freeaddrinfo(found);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("cannot create a socket: %s", std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(vorlen::datagram::port);
    // The receiver answers on port 4000 of the sending host, so that is where we listen.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return fail("port 4000 on this host is taken (%s); the ACK could not be received",
                    std::strerror(errno));

    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd, datagram.constData(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&receiver), sizeof receiver) < 0)
        return fail("cannot send: %s", std::strerror(errno));

    const auto deadline = start + std::chrono::milliseconds(waitForAckMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char reply[16];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // The answer may come from another address than the one we sent to: a broadcast
        // target, or a receiver bound to all its addresses, answers from whichever address its
        // route back to us picks. An ACK carries nothing that tells receivers apart, so any
        // ACK is the answer, and its source is printed for the installer to see.
        if (n == 3 && std::memcmp(reply, "ACK", 3) == 0) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            std::printf("ACK from %s in %.3f ms\n", address, ms);
            ::close(fd);
            return 0;
        }
    }
    ::close(fd);
    std::fprintf(stderr, "vorlen-send: no ACK from %s within %d s\n", argv[1], waitForAckMs / 1000);
    return 1;
}
